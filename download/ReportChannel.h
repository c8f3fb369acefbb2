#pragma once

#include "DownloadPage.h"
#include "DownloadProgress.h"
#include "ProgressTarget.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Carries the download worker's reports to the page's thread, in the order they were made.
// Progress from a transfer is handed over synchronously (the worker goes on once the page has
// counted the chunk); everything else is posted. Close() is the page going away: from then on a
// blocked hand-over returns at once, reports still queued do nothing and no new one is
// delivered, so a page that waits for the worker never waits on a worker waiting for the page.
class ReportChannel final : public ProgressReceiver {
public:
    // Runs a task on the page's thread, later; it must not run it before returning unless it is
    // already on that thread. The page passes one that queues onto its event loop.
    using Dispatch = std::function<void(std::function<void()> task)>;

    ReportChannel(DownloadProgress& progress, DownloadPage& page, Dispatch dispatch);
    ReportChannel(const ReportChannel&) = delete;
    ReportChannel& operator=(const ReportChannel&) = delete;
    ~ReportChannel() override;

    // The worker's side, from any thread.
    bool PageExists() const;
    void SendProgress(std::unique_ptr<ProgressRecord> record) override;
    void PostProgress(std::unique_ptr<ProgressRecord> record) override;
    void PostError(std::string text);
    void PostLog(std::string text);
    void PostLocalFailure(LocalFailure failure, std::string text);
    // Returns once the current file's credit is gone from the count (or the page is), so that the
    // worker may delete the file without the count ever holding bytes that are not on disk.
    void SendTakeBack();
    // Returns once a finished file of size bytes no longer counts (or the page is gone).
    void SendTakeBackFinished(uint32_t size);
    void PostEntryFinished();
    // The last files are being read back from the stick: read of total bytes so far.
    void PostCheckingStick(uint64_t read, uint64_t total);
    // Everything written is being sent to the stick (on), or has been (off).
    void PostFlushing(bool on);
    void PostWorkerEnded(int exitCode);

    // The page's side, on the page's thread (never while one of its reports is being handled
    // on another).
    void Close();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable handled;
        bool closed = false;
    };

    void Post(std::function<void()> report);
    void Send(std::function<void()> report);

    DownloadProgress& m_progress;
    DownloadPage& m_page;
    Dispatch m_dispatch;
    // Held by every queued task too, which may run after the channel is gone.
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};
