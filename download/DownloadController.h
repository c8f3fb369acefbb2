#pragma once

#include "Destination.h"
#include "DownloadPage.h"
#include "DownloadProgress.h"
#include "DownloadSession.h"
#include "DownloadView.h"
#include "DownloadWorker.h"
#include "ReportChannel.h"
#include "StickEject.h"
#include "UpdateInfo.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

struct StartRefusal;

// Decides what the download does next: starting a pass over the manifest, holding for the stick,
// taking up a stick that came back, and the completion step (the flush and check of the stick,
// the report to the service, the stick's eject), driven by the worker's reports, the owner's commands and a
// one-second tick, and telling its DownloadView what to show. The download page and the
// command-line download are such views; neither decides anything. The authentication codes come
// at the end of the worker's pass, so that they are checked on the stick with everything else.
//
//   Idle --Start--> Downloading --pause--> (paused) --resume--> Downloading
//   Downloading --the stick refuses--> Held --resume / the stick is back--> Downloading (the same
//       worker when it held at its gate, else a new pass from the first entry)
//   Downloading --every file and the codes in and read back--> Completing: flush and check, report
//   Completing --the stick refuses--> Held --resume / the stick is back--> Completing again
//   Completing --done, and the stick ejected where it is one--> Complete
//   Downloading --a folder cannot be made, or the service's archive is refused--> GaveUp
//   Idle --Start of a set that can never fit its destination--> GaveUp, before the first byte
//   any --Reset--> Idle
//
// Every call comes on the view's thread; the worker and the completion step run on threads of
// their own and report back through dispatch.
class DownloadController final : public DownloadPage {
public:
    enum class Stage { Idle, Downloading, Held, Completing, Complete, GaveUp };

    // What the end of a download does besides the flush and check.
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
    // While a stick back after a pull is checked and mended before the download goes on.
    static constexpr const char* kMendingText = "USB 메모리를 점검하는 중입니다...";
    static constexpr int kPollTicks = 2; // a stick that went away is looked for every two seconds

    DownloadController(DownloadView& view, ReportChannel::Dispatch dispatch);
    DownloadController(const DownloadController&) = delete;
    DownloadController& operator=(const DownloadController&) = delete;
    // Stops the worker and the completion step, waiting for them.
    ~DownloadController();

    // A download of info into folder; info must stay unchanged until Reset. A set that can never
    // be written there (RefusalBeforeStart) is refused at once: GaveUp, told, nothing fetched.
    void Start(const UpdateInfo& info, const std::string& folder, Ending ending, DownloadSession::Tuning tuning);
    // The pause button: pauses or resumes the worker, or goes on after a hold.
    void PauseOrResume();
    // Ends whatever runs; Idle. While everything written is being sent on to the stick, which
    // cannot be stopped, it returns false at once instead: the page says so, and DownloadView::
    // ResetWhenSaved comes once the flush has ended.
    bool Reset();
    CloseAnswer RequestClose();
    // The owner's answer to the question: true when the program may close at once. After a yes
    // while everything written is being sent to the stick, or in the completion step, it closes
    // through DownloadView::Close once that can stop: after the worker's flush; in the completion
    // step after a flush that failed, or else after the report, which is still sent but waited
    // for at most kReportWaitOnClose from the yes.
    bool AnswerClose(bool yes);
    // Every second while ticking.
    void Tick();
    // A drive came or went: a stick waited for may be back.
    void OnVolumesChanged();
    // Shows a message box of the download through show: while it is open no pass starts and no
    // second box of the download opens; a hold met meanwhile is told, and a stick back taken up,
    // once it is closed.
    void WhileBoxOpen(const std::function<void()>& show);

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
    // How the end of the last pass's worker went, once it has ended.
    const DownloadWorker::EndFigures& End() const { return m_end; }

    // The worker's reports, on the view's thread.
    void OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) override;
    void OnDownloadError(const std::string& text) override;
    void OnDownloadLog(const std::string& text) override;
    void OnLocalFailure(LocalFailure failure, const std::string& text) override;
    void OnCheckingStick(uint64_t read, uint64_t total) override;
    void OnFlushingStick(bool on) override;
    void OnWorkerEnded(int exitCode) override;

private:
    struct HoldState {
        LocalFailure failure = LocalFailure::Gone;
        bool passEnded = false;    // the worker is gone: going on starts a new pass
        bool inCompletion = false; // the completion step met it: going on repeats the step
        // The damaged stick, which a new one may replace; the pulled one, which is back only once
        // its file system has gone from the folder and one is mounted there anew.
        std::optional<FolderIdentity> stick;
        bool departed = false; // the pulled stick's file system has gone from the folder
    };
    enum class Step { Flush, Report, Eject };

    void RefuseStart(const StartRefusal& refusal);
    void StartPass();
    void EndPass();
    void StopWorker();
    void StopCompletion();
    void EnterHold(HoldState hold);
    void GoOnAfterHold();
    // Tells what show shows, at once or, while a box is open, once it is closed.
    void Tell(std::function<void()> show);
    // A box was closed: what happened meanwhile is decided now.
    void AfterBox();
    // Everything written is being sent on to the stick, by the worker or the completion step.
    bool Flushing() const;
    // A flush has ended: a reset or a close that waited for it goes on.
    void AfterFlush();
    // Takes up the stick when it is back (or, for a damaged one, another in its place).
    void Poll();
    // The folder is a stick's again, and not the one that failed as it still stands: the one
    // pulled out is back (followed where it is mounted elsewhere), or another in the place of a
    // damaged one.
    bool StickBack();
    // A new pass on the stick that is back; one that was pulled is mended first.
    void TakeUp();
    // The completion actions after the worker's pass.
    void OnDownloadComplete();
    void RunCompletionStep();
    void OnSettled(LocalFailure failure, int error);
    void OnStepEnded();
    // The stick is ejected last, and the owner told with the completion how that went.
    void OnEjected(const StickEject::Result& eject);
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
    std::optional<FolderIdentity> m_pinned; // the folder as the pass was let write into it
    Ending m_ending;
    DownloadSession::Tuning m_tuning;

    Stage m_stage = Stage::Idle;
    std::optional<HoldState> m_hold;
    std::unique_ptr<DownloadSession> m_pWorkerThread;
    bool m_bPaused = false;
    bool m_bCompleted = false;
    int m_boxesOpen = 0;
    std::function<void()> m_untold; // what happened while a box was open, told once it is closed
    bool m_resetWaiting = false;    // the owner's reset waits for a flush to end
    bool m_workerFinished = false; // the pass's worker ended with every entry in and read back
    bool m_workerFlushing = false; // it is sending everything written on to the stick
    std::optional<int> m_workerExit;
    std::string m_lastErrorText;
    uint32_t m_pass = 0;
    int m_ticks = 0;
    DownloadWorker::EndFigures m_end;

    // The completion step's thread, and what stops it: a reset or the end of this object at once,
    // the report once the owner asked to close kReportWaitOnClose ago.
    std::thread m_completion;
    Step m_step = Step::Flush;
    bool m_closing = false;
    std::atomic<bool> m_stepStopped {false};
    std::atomic<std::chrono::steady_clock::rep> m_closeAskedAt {0};

    // The mend of a stick that is back after a pull, while it runs.
    std::thread m_remount;

    // Tasks queued for this object look here first: it may be gone when they run.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
