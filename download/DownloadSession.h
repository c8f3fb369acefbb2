#pragma once

#include "AutoResetEvent.h"
#include "DownloadPage.h"
#include "DownloadProgress.h"
#include "DownloadWorker.h"
#include "ReportChannel.h"
#include "SuspendGate.h"
#include "UpdateInfo.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

// One run of the download worker, as the download page starts, pauses and ends it: the two
// events, the gate, the channel to the page and the worker's thread. The worker starts with the
// session; destroying the session stops it.
class DownloadSession final {
public:
    struct Tuning {
        uint32_t retryWaitMs = 10000;  // the wait after a transfer error
        uint32_t noDataSeconds = 60;   // how long a transfer may receive nothing
        int lookAheadConnections = LookAhead::kConnections; // 0: no file is fetched ahead
        bool readBack = true;          // every file written is read back from the stick
        uint64_t scratchBytes = ReadBack::kSettleBytes; // written at the end to push the stick's cache out
    };

    // The progress counters must have been started for this manifest; info, progress and page
    // must outlive the session, and info stay unchanged while the worker runs. archiveVin: the
    // vehicle whose authentication codes come once every entry is in; empty: none. destination:
    // the folder as the pass was let write into it; none: as the worker finds it.
    DownloadSession(const UpdateInfo& info, std::string destPath, DownloadProgress& progress, DownloadPage& page,
                    ReportChannel::Dispatch dispatch, Tuning tuning, std::string archiveVin = {},
                    std::optional<FolderIdentity> destination = std::nullopt);
    DownloadSession(const UpdateInfo& info, std::string destPath, DownloadProgress& progress, DownloadPage& page,
                    ReportChannel::Dispatch dispatch);
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;
    ~DownloadSession();

    // The worker stands still wherever it is (a chunk, a digest block, its retry wait) until
    // Resume, and goes on from there.
    void Pause();
    void Resume();

    // True while a paused worker, and every connection fetching ahead of it, stands still at
    // the gate: the pause has taken hold.
    bool HeldAtGate() const { return m_gate.HoldsAll(); }

    // Asks the worker to end, as it notices at its next test: a transfer ends with its cancel
    // report, a check or a retry wait in progress runs to its end first. Its reports still come.
    void Cancel() { m_cancel.Set(); }

    // Ends the worker and waits for it, promptly wherever it stands: paused, in its retry wait,
    // or handing a chunk's report to a page thread that is busy calling this. No report reaches
    // the page afterwards. On the page's thread.
    void Stop();

    // False once the worker's procedure has returned.
    bool Running() const { return m_running.load(); }
    // The worker's exit code, once it has ended.
    int ExitCode() const { return m_exitCode.load(); }
    // Once it has ended: how its end went, and what the owner is told when it ended with
    // DownloadWorker::kArchiveRefused.
    const DownloadWorker::EndFigures& End() const { return m_worker.End(); }
    const std::string& RefusalText() const { return m_worker.RefusalText(); }

private:
    DownloadProgress& m_progress;
    AutoResetEvent m_cancel;
    AutoResetEvent m_pause;
    SuspendGate m_gate;
    ReportChannel m_channel;
    DownloadWorker m_worker;
    std::atomic<bool> m_running {true};
    std::atomic<int> m_exitCode {0};
    std::thread m_thread;
};
