#pragma once

#include "AutoResetEvent.h"
#include "CodeArchive.h"
#include "Destination.h"
#include "DownloadPage.h"
#include "DownloadProgress.h"
#include "DownloadSession.h"
#include "DownloadView.h"
#include "ReportChannel.h"
#include "UpdateInfo.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// Decides what the download does next: starting a pass over the manifest, holding for the stick,
// taking up a stick that came back, and the completion step (the authentication codes, the flush
// and check of the stick, the report to the service), driven by the worker's reports, the
// owner's commands and a one-second tick, and telling its DownloadView what to show. The
// download page and the command-line download are such views; neither decides anything.
//
//   Idle --Start--> Downloading --pause--> (paused) --resume--> Downloading
//   Downloading --the stick refuses--> Held --resume / the stick is back--> Downloading (the same
//       worker when it held at its gate, else a new pass from the first entry)
//   Downloading --every file in and read back--> Completing: archive, flush and check, report
//   Completing --the stick refuses--> Held --resume / the stick is back--> Completing again
//   Completing --done--> Complete
//   Downloading --a folder cannot be made--> GaveUp;  Completing --the service's archive fails--> GaveUp
//   any --Reset--> Idle
//
// Every call comes on the view's thread; the worker and the completion step run on threads of
// their own and report back through dispatch.
class DownloadController final : public DownloadPage {
public:
    enum class Stage { Idle, Downloading, Held, Completing, Complete, GaveUp };

    // What the completion step does besides the flush and check.
    struct Ending {
        std::string vin;       // the archive's name; empty: no archive, no report
        std::string reportUrl; // the service's base URL for the report; empty: no report
    };

    // Whether the program may close when the owner asks.
    enum class CloseAnswer {
        Now, // nothing to lose
        Ask, // the owner is asked first, the download paused meanwhile; then AnswerClose
    };

    static constexpr std::chrono::seconds kReportWaitOnClose {10};
    static constexpr int kPollTicks = 2; // a stick that went away is looked for every two seconds

    DownloadController(DownloadView& view, ReportChannel::Dispatch dispatch);
    DownloadController(const DownloadController&) = delete;
    DownloadController& operator=(const DownloadController&) = delete;
    // Stops the worker and the completion step, waiting for them.
    ~DownloadController();

    // A download of info into folder; info must stay unchanged until Reset.
    void Start(const UpdateInfo& info, const std::string& folder, Ending ending, DownloadSession::Tuning tuning);
    // The pause button: pauses or resumes the worker, or goes on after a hold.
    void PauseOrResume();
    // Ends whatever runs; Idle.
    void Reset();
    CloseAnswer RequestClose();
    // The owner's answer to the question: true when the program may close at once. After a yes in
    // the completion step it closes through DownloadView::Close once the step can stop: at once
    // in the archive's transfer, after the flush, after the report or at most kReportWaitOnClose.
    bool AnswerClose(bool yes);
    // Every second while ticking.
    void Tick();
    // A drive came or went: a stick waited for may be back.
    void OnVolumesChanged();

    Stage CurrentStage() const { return m_stage; }
    // Held by the owner or for the stick.
    bool Paused() const { return m_bPaused; }
    // The completion was declared and acknowledged.
    bool Completed() const { return m_bCompleted; }
    bool WorkerRunning() const;
    bool HeldAtGate() const;
    std::optional<LocalFailure> Hold() const;
    const DownloadProgress& Progress() const { return m_progress; }
    // The pass's worker's exit code, once it has ended.
    std::optional<int> WorkerExit() const { return m_workerExit; }
    // The last pass's worker, once it has ended: bytes read back, and how long that held the end.
    uint64_t BytesReadBack() const { return m_bytesReadBack; }
    std::chrono::steady_clock::duration EndHeld() const { return m_endHeld; }

    // The worker's reports, on the view's thread.
    void OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) override;
    void OnDownloadError(const std::string& text) override;
    void OnDownloadLog(const std::string& text) override;
    void OnLocalFailure(LocalFailure failure, const std::string& text) override;
    void OnCheckingStick(uint64_t read, uint64_t total) override;
    void OnWorkerEnded(int exitCode) override;

private:
    struct HoldState {
        LocalFailure failure = LocalFailure::Gone;
        bool passEnded = false;    // the worker is gone: going on starts a new pass
        bool inCompletion = false; // the completion step met it: going on repeats the step
        std::optional<FolderIdentity> stick; // the damaged stick, which a new one may replace
    };
    enum class Step { Archive, Flush, Report };

    void StartPass();
    void EndPass();
    void StopWorker();
    void StopCompletion();
    void EnterHold(HoldState hold);
    void GoOnAfterHold();
    // Takes up the stick when it is back (or, for a damaged one, another in its place).
    void Poll();
    // The completion actions, from the archive on.
    void OnDownloadComplete();
    void RunCompletionStep();
    void OnArchiveEnded(const ArchiveOutcome& outcome);
    // What an errno of the completion step means: a stick no longer usable is gone, whatever the
    // error said.
    LocalFailure StickFailureOf(int error) const;
    void OnSettled(int error);
    void OnStepEnded();
    void ShowControls(bool resumeLook, bool enabled, bool pauseShown = true, bool done = false);
    // Runs task on the view's thread later, unless the pass has changed or this is gone by then.
    void Later(std::function<void()> task);
    // The same from another thread, for the pass it was started in.
    void LaterIn(uint32_t pass, std::function<void()> task);

    DownloadView& m_view;
    ReportChannel::Dispatch m_dispatch;
    DownloadProgress m_progress;
    const UpdateInfo* m_info = nullptr;
    std::optional<Destination> m_destination;
    Ending m_ending;
    DownloadSession::Tuning m_tuning;

    Stage m_stage = Stage::Idle;
    std::optional<HoldState> m_hold;
    std::unique_ptr<DownloadSession> m_pWorkerThread;
    bool m_bPaused = false;
    bool m_bCompleted = false;
    bool m_workerFinished = false; // the pass's worker ended with every entry in and read back
    std::optional<int> m_workerExit;
    std::string m_lastErrorText;
    uint32_t m_pass = 0;
    int m_ticks = 0;
    uint64_t m_bytesReadBack = 0;
    std::chrono::steady_clock::duration m_endHeld {};

    // The completion step's thread, and what stops it: the archive's transfer stops on the event,
    // the report once the owner asked to close kReportWaitOnClose ago.
    std::thread m_completion;
    Step m_step = Step::Archive;
    bool m_closing = false;
    AutoResetEvent m_completionCancel;
    std::atomic<std::chrono::steady_clock::rep> m_closeAskedAt {0};

    // Tasks queued for this object look here first: it may be gone when they run.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
