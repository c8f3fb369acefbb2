#pragma once

#include "AutoResetEvent.h"
#include "Destination.h"
#include "DownloadProgress.h"
#include "HttpClient.h"
#include "LookAhead.h"
#include "Md5Digest.h"
#include "ReportChannel.h"
#include "SuspendGate.h"
#include "UpdateInfo.h"

#include <cstdint>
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
// The destination fails in its own ways, and none of them is retried blindly: a full or
// unwritable stick closes the gate and reports, so the worker stands still until the owner
// resumes it; a stick that is gone (pulled, replaced, failing) ends the worker, since what was
// written before may be gone with it, and a new pass starts over once it is back.
class DownloadWorker final {
public:
    static constexpr int kFinished = 0;          // every entry finished, or cancelled between entries
    static constexpr int kFolderFailed = 1;      // a folder could not be made
    static constexpr int kDestinationGone = 2;   // the destination folder is gone or another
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

    // The worker's own client: its m_timeoutMs is the wait after a transfer error, its
    // m_noDataSeconds how long a transfer may receive nothing (for the look-ahead's too). Set
    // them before Run.
    HttpClient& Client() { return m_client; }

    // How many connections fetch small files ahead of the worker; 0: none. Set before Run.
    void SetLookAheadConnections(int connections) { m_lookAheadConnections = connections; }

    // The thread procedure; returns the exit code.
    int Run();

private:
    // What an attempt leads to: the next entry, the same entry again, or the end.
    struct Outcome {
        enum Step { kNext, kRetry, kExit } step;
        int exitCode = 0;
    };

    enum class Check { Passed, Failed, Stopped };

    int WalkEntries();
    Outcome Attempt(uint32_t index);
    // A file on disk; ahead is what the look-ahead kept of it, when it fetched it.
    Outcome CheckFound(const ManifestEntry& entry, const std::string& url, const std::string& localPath,
                       const struct stat& found, const LookAhead::Fetched* ahead);
    Outcome MakeFolder(const ManifestEntry& entry, const std::string& localPath);
    Outcome Transfer(const ManifestEntry& entry, const std::string& url, const std::string& localPath,
                     uint64_t offset, bool fresh);
    Outcome Finished(const ManifestEntry& entry, const std::string& localPath, bool digestedWhileWriting);
    // Deletes a file that is not what the manifest wants; then the same entry again.
    Outcome Discard(const std::string& localPath);
    // The destination refused with error: the owner is told, and the worker holds or ends.
    Outcome LocalFailed(int error, const std::string& localPath);
    bool DestinationUnchanged() const;
    Check Verify(const ManifestEntry& entry, const std::string& localPath, bool digestedWhileWriting);
    void PostFound(const std::string& localPath, uint32_t total, uint32_t count);

    Context m_context;
    HttpClient m_client;
    Md5Digest m_digest;
    // The destination folder as this pass found it when it began.
    std::optional<FolderIdentity> m_destination;
    int m_lookAheadConnections = LookAhead::kConnections;
    std::unique_ptr<LookAhead> m_lookAhead; // while Run runs, with connections
};
