#pragma once

#include "AutoResetEvent.h"
#include "CodeArchive.h"
#include "Destination.h"
#include "DownloadProgress.h"
#include "HttpClient.h"
#include "LookAhead.h"
#include "Md5Digest.h"
#include "ReportChannel.h"
#include "StickCheck.h"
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
// Once every entry is in, the vehicle's authentication codes come (the archive, extracted into
// the folder FSC), so that they are checked with everything else.
//
// What the stick holds is checked beside the walk by the pass's StickCheck, which says what may
// be read back, what has settled and whether the end is done; the worker ends only once every file
// of the set and the codes came back as written, past every cache. A file that came back wrong is
// fetched and written again; one that does so twice, or a third in the pass, means the stick does
// not keep what it is given.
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
    static constexpr int kArchiveRefused = 4;    // the service's code archive is not to be had: RefusalText
    static constexpr int kCancelledInTransfer = -1;

    // How the end of a pass went, for the benchmarks and the command-line download.
    using EndFigures = StickCheck::EndFigures;

    // What the worker works with; everything must outlive Run and stay unchanged meanwhile.
    struct Context {
        const UpdateInfo& info;  // the manifest and the vehicle's host, src and ver
        std::string destPath;    // the destination folder
        ReportChannel& reports;
        DownloadProgress& progress; // only its verifying flag is written here
        AutoResetEvent& cancelEvent;
        AutoResetEvent& pauseEvent;
        SuspendGate& gate;
        // The folder as the pass was let write into it (Destination::Pin); none: as the worker
        // finds it when it starts.
        std::optional<FolderIdentity> destination = std::nullopt;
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
    // How much is written at the end to push the stick's own cache out. Set before Run.
    void SetScratchBytes(uint64_t bytes) { m_scratchBytes = bytes; }
    // The vehicle whose authentication codes come once every entry is in; empty: none. Set
    // before Run.
    void SetArchiveVin(std::string vin) { m_archiveVin = std::move(vin); }

    // The thread procedure; returns the exit code.
    int Run();

    // After Run: how its end went.
    const EndFigures& End() const { return m_end; }
    // After kArchiveRefused: what the owner is told.
    const std::string& RefusalText() const { return m_refusal; }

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
    // Checks a file found on the stick as the stick holds it.
    Check Verify(uint32_t index, const std::string& localPath);
    void PostFound(const std::string& localPath, uint32_t total, uint32_t count);
    bool KeepWaiting();

    // The read-back's verdicts so far: a file that came back wrong is written again, unless the
    // stick is to blame.
    Outcome TakeVerdicts();
    // A file did not come back as written (error 0), or could not be read (its errno).
    Outcome CameBackWrong(uint32_t index, int error);
    // Deletes a file the count has let go of, and fetches and writes it again.
    Outcome WriteAgain(uint32_t index);

    // Every entry is in: the codes, then the checks of the end, until everything came back right.
    Outcome FinishOnStick();
    // Fetches and extracts the code archive, waiting out the network and the stick as for a file.
    Outcome FetchCodes();
    // The codes came back from the stick other than the archive gave them: extracted once more.
    Outcome ExtractCodesAgain();
    // The cancel event was found: it is cleared and told, and the worker ends.
    Outcome Cancelled();
    // The codes, or their zip at path, came back other than the archive gave them: extracted or
    // fetched again once, then the stick is to blame.
    Outcome CodesCameBackWrong(const std::string& path);
    // The codes as the end reads them back.
    void KnowCodes();
    // Logs how much of the last bytes written the end's scratch could not push past the stick's
    // own memory.
    void TellUnchecked();
    Context m_context;
    HttpClient m_client;
    StickFile m_file;
    Md5Digest m_digest;
    // The destination folder as this pass found it when it began.
    std::optional<FolderIdentity> m_destination;
    int m_lookAheadConnections = LookAhead::kConnections;
    bool m_readBackWanted = true;
    uint64_t m_scratchBytes = ReadBack::kSettleBytes;
    std::string m_archiveVin;
    std::unique_ptr<StickCheck> m_check;    // while Run runs
    std::unique_ptr<LookAhead> m_lookAhead; // while Run runs, with connections
    // How often each file came back wrong in this pass.
    std::map<uint32_t, int> m_readBackFailures;
    // The codes as extracted, and how often they came back wrong.
    std::optional<ArchiveOutcome> m_codes;
    int m_codesFailures = 0;
    EndFigures m_end;
    std::string m_refusal;
};
