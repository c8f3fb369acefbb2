#include "DownloadSession.h"

DownloadSession::DownloadSession(const UpdateInfo& info, std::string destPath, DownloadProgress& progress,
                                 DownloadPage& page, ReportChannel::Dispatch dispatch)
    : DownloadSession(info, std::move(destPath), progress, page, std::move(dispatch), Tuning {})
{
}

DownloadSession::DownloadSession(const UpdateInfo& info, std::string destPath, DownloadProgress& progress,
                                 DownloadPage& page, ReportChannel::Dispatch dispatch, Tuning tuning,
                                 std::string archiveVin, std::optional<FolderIdentity> destination)
    : m_progress(progress),
      m_channel(progress, page, std::move(dispatch)),
      m_worker({info, std::move(destPath), m_channel, progress, m_cancel, m_pause, m_gate, destination})
{
    m_worker.Client().m_timeoutMs = tuning.retryWaitMs;
    m_worker.Client().m_noDataSeconds = tuning.noDataSeconds;
    m_worker.SetLookAheadConnections(tuning.lookAheadConnections);
    m_worker.SetReadBack(tuning.readBack);
    m_worker.SetScratchBytes(tuning.scratchBytes);
    m_worker.SetArchiveVin(std::move(archiveVin));
    m_thread = std::thread([this] {
        const int exitCode = m_worker.Run();
        m_exitCode = exitCode;
        m_running = false;
        m_channel.PostWorkerEnded(exitCode);
    });
}

DownloadSession::~DownloadSession()
{
    Stop();
}

void DownloadSession::Pause()
{
    // The gate closes before the event is set, so a transfer that sees the event stays where it
    // is at the gate instead of ending with the pause result.
    m_gate.Suspend();
    m_pause.Set();
    m_progress.SetPaused(true);
}

void DownloadSession::Resume()
{
    // The event goes before the gate opens, so a transfer held at the gate never sees it.
    m_pause.Reset();
    m_gate.Resume();
    m_progress.SetPaused(false);
}

void DownloadSession::Stop()
{
    if (!m_thread.joinable())
        return;
    // Cancel comes first, so that a worker let go by the closing channel or the opened gate
    // finds it at once instead of running on.
    m_cancel.Set();
    m_channel.Close();
    m_gate.Release();
    m_thread.join();
}
