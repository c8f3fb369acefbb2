#pragma once

#include "AutoResetEvent.h"
#include "Destination.h"
#include "DownloadProgress.h"
#include "HttpClient.h"
#include "LookAhead.h"
#include "Md5Digest.h"
#include "ReadBack.h"
#include "ReportChannel.h"
#include "StickFile.h"
#include "SuspendGate.h"
#include "UpdateInfo.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

// Brings every entry of the manifest into the destination folder, in list order: folders are
// made one level at a time, missing files fetched, partial ones resumed from their length,
// files that are too long or fail their check fetched afresh, and failed transfers retried
// without limit after a wait. Runs on a thread of its own; reports through the channel,
// stops on the cancel event, and stands still at the gate while paused. Small files further down
// the list are fetched meanwhile by a LookAhead, and credited as found when the worker gets there.
//
// Every file written is read back from the stick by a ReadBack beside it, and the worker ends
// only once all of them came back as written. A file that came back wrong is fetched and written
// again; one that does so twice, or a third in the pass, means the stick does not keep what it
// is given.
//
// The destination fails in its own ways, and none of them is retried blindly: a full or
// unwritable stick closes the gate and reports, so the worker stands still until the owner
// resumes it; a stick that is gone (pulled or replaced) or damaged ends the worker, since what was
// written before may be gone with it, and a new pass starts over.
class DownloadWorker final {
public:
    static constexpr int kFinished = 0;          // every entry finished, or cancelled between entries
    static constexpr int kFolderFailed = 1;      // a folder could not be made
    static constexpr int kDestinationGone = 2;   // the destination folder is gone or another
    static constexpr int kStickDamaged = 3;      // the stick gives back other than it was given, or fails
    static constexpr int kCancelledInTransfer = -1;

    // What the worker works with; everything must outlive Run and stay unchanged meanwhile.
    struct Context {
        const UpdateInfo& info;  // the manifest and the vehicle's host, src and ver
        std::string destPath;    // the destination folder
        ReportChannel& reports;
        DownloadProgress& progress; // only its verifying flag is written here
        AutoResetEvent& cancelEvent;
        AutoResetEvent& pauseEvent;
        SuspendGate& gate;
    };

    explicit DownloadWorker(Context context);

    // The worker's own client: its m_timeoutMs is the wait after a failed attempt, its
    // m_noDataSeconds how long a transfer may receive nothing (for the look-ahead's too). Set
    // them before Run.
    HttpClient& Client() { return m_client; }

    // How many connections fetch small files ahead of the worker; 0: none. Set before Run.
    void SetLookAheadConnections(int connections) { m_lookAheadConnections = connections; }
    // Whether every file written is read back from the stick. Set before Run.
    void SetReadBack(bool readBack) { m_readBackWanted = readBack; }

    // The thread procedure; returns the exit code.
    int Run();

    // After Run: bytes read back from the stick, and how long reading back the last ones held the
    // end of the pass.
    uint64_t BytesReadBack() const { return m_bytesReadBack; }
    std::chrono::steady_clock::duration EndHeld() const { return m_endHeld; }

private:
    // What an attempt leads to: the next entry, the same entry again, or the end.
    struct Outcome {
        enum Step { kNext, kRetry, kExit } step;
        int exitCode = 0;
    };

    enum class Check { Passed, Failed, Stopped };

    int WalkEntries();
    // Every attempt at one entry until it is finished or the worker ends; ahead: the look-ahead
    // may have fetched it.
    Outcome Finish(uint32_t index, bool ahead);
    Outcome Attempt(uint32_t index, bool ahead);
    // A file on disk; fetched is what the look-ahead kept of it, when it fetched it.
    Outcome CheckFound(uint32_t index, const std::string& url, const std::string& localPath, const struct stat& found,
                       const LookAhead::Fetched* fetched);
    Outcome MakeFolder(const ManifestEntry& entry, const std::string& localPath);
    Outcome Transfer(uint32_t index, const std::string& url, const std::string& localPath, uint64_t offset,
                     bool fresh);
    Outcome Finished(uint32_t index, const std::string& url, const std::string& localPath);
    // Deletes a file that is not what the manifest wants; then the same entry again.
    Outcome Discard(const std::string& localPath);
    // A failed attempt: reported, and the same entry again after the wait.
    Outcome RetryAfterWait(const std::string& text);
    // The destination refused with error: the owner is told, and the worker holds or ends.
    Outcome LocalFailed(int error, const std::string& localPath);
    // A failure of the stick that ends the pass: the owner is told, and the worker ends.
    Outcome PassEnded(LocalFailure failure, const std::string& text);
    bool DestinationUnchanged() const;
    Check Verify(const ManifestEntry& entry, const std::string& localPath);
    void PostFound(const std::string& localPath, uint32_t total, uint32_t count);
    bool KeepWaiting();

    // The read-back's verdicts so far: a file that came back wrong is written again, unless the
    // stick is to blame.
    Outcome TakeVerdicts();
    // Deletes a file the count has let go of, and fetches and writes it again.
    Outcome WriteAgain(uint32_t index);
    // Waits until every file written is read back, telling how far that has come.
    Outcome ReadBackTheRest();

    Context m_context;
    HttpClient m_client;
    StickFile m_file;
    Md5Digest m_digest;
    // The destination folder as this pass found it when it began.
    std::optional<FolderIdentity> m_destination;
    int m_lookAheadConnections = LookAhead::kConnections;
    bool m_readBackWanted = true;
    std::unique_ptr<ReadBack> m_readBack;   // while Run runs
    std::unique_ptr<LookAhead> m_lookAhead; // while Run runs, with connections
    // How often each file came back wrong in this pass.
    std::map<uint32_t, int> m_readBackFailures;
    uint64_t m_bytesReadBack = 0;
    std::chrono::steady_clock::duration m_endHeld {};
};
