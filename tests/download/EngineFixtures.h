#pragma once

#include "DownloadPage.h"
#include "DownloadProgress.h"
#include "DownloadSession.h"
#include "TaskQueue.h"
#include "TestSticks.h"
#include "TransferFixtures.h"
#include "UpdateInfo.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One report as the page received it.
struct PageReport {
    enum class Kind { Progress, Error, Log, LocalFailure, CheckingStick, Flushing, Ended };
    Kind kind = Kind::Log;
    std::string text; // error, log and local failure
    ProgressRecord record;
    DownloadProgress::Credit credit;
    int exitCode = 0;
    LocalFailure failure = LocalFailure::Gone;
    uint64_t read = 0;  // checking the stick: read of total bytes
    uint64_t total = 0;
    bool on = false;    // flushing begins, or has ended
};

// Stands in for the download page: keeps every report and runs an optional hook with each, where a
// test pauses, cancels or checks the counters at a chosen moment.
class RecordingPage final : public DownloadPage {
public:
    std::function<void(const PageReport&)> onReport;

    void OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) override;
    void OnDownloadError(const std::string& text) override;
    void OnDownloadLog(const std::string& text) override;
    void OnLocalFailure(LocalFailure failure, const std::string& text) override;
    void OnCheckingStick(uint64_t read, uint64_t total) override;
    void OnFlushingStick(bool on) override;
    void OnWorkerEnded(int exitCode) override;

    const std::vector<PageReport>& Reports() const { return m_reports; }
    std::vector<std::string> Texts(PageReport::Kind kind) const;
    // Progress reports about the file of that own name.
    std::vector<PageReport> ProgressOf(std::string_view name) const;
    bool Ended() const { return m_ended; }
    int ExitCode() const { return m_exitCode; }

private:
    void Keep(PageReport report);

    std::vector<PageReport> m_reports;
    bool m_ended = false;
    int m_exitCode = 0;
};

// The demo's map set as the worker meets it: the demo's data.json loaded, with the file host's
// address (the demo's own or another server's), src and ver as the vehicle reply names them.
UpdateInfo LoadMapSet(const DemoService& demo, const std::string& filesUrl);

// A manifest path with '/' between its parts, as in URLs and local paths.
std::string SlashedPath(std::string_view manifestPath);

// Where an entry of the manifest lands under dest.
std::string LocalPathOf(const std::string& dest, std::string_view manifestPath);

// Empty when every folder of the manifest is under dest and every file has its size and MD5;
// otherwise the first difference.
std::string DifferenceFromManifest(const UpdateInfo& info, const std::string& dest);

// The requests that reached service, once they have stood still (CountOnceStill).
size_t RequestsOnceStill(const DemoService& service);

// Bytes in every file under folder.
uint64_t BytesOnDisk(const std::string& folder);

// Quick enough for tests, long enough that a retry visibly follows its error report; a small
// scratch write at the end.
inline constexpr DownloadSession::Tuning kTestTuning {
    .retryWaitMs = 50, .noDataSeconds = 2, .scratchBytes = kTestScratchBytes};
// The same small scratch write for the command-line download.
inline const std::vector<std::string> kTestScratchOptions {"--scratch-bytes", std::to_string(kTestScratchBytes)};

// A download the way the page runs it, with the test's thread as the page's thread.
class PageRun final {
public:
    PageRun(const UpdateInfo& info, std::string dest, DownloadSession::Tuning tuning = kTestTuning);

    // Starts the counters and the worker.
    void Start();
    // Handles the reports until the worker has ended; its exit code.
    int RunToEnd();

    const UpdateInfo& info;
    const std::string dest;
    const DownloadSession::Tuning tuning;
    DownloadProgress progress;
    RecordingPage page;
    TaskQueue queue;
    std::unique_ptr<DownloadSession> session;
};
