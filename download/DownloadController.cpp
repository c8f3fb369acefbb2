#include "DownloadController.h"

#include "Completion.h"
#include "MapRoom.h"
#include "StickRemount.h"
#include "TextFormat.h"

#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

DownloadController::DownloadController(DownloadView& view, ReportChannel::Dispatch dispatch)
    : m_view(view), m_dispatch(std::move(dispatch))
{
}

DownloadController::~DownloadController()
{
    if (m_remount.joinable())
        m_remount.join();
    StopWorker();
    StopCompletion();
}

bool DownloadController::WorkerRunning() const
{
    return m_pWorkerThread && m_pWorkerThread->Running();
}

bool DownloadController::HeldAtGate() const
{
    return m_pWorkerThread && m_pWorkerThread->HeldAtGate();
}

std::optional<LocalFailure> DownloadController::Hold() const
{
    if (!m_hold)
        return std::nullopt;
    return m_hold->failure;
}

void DownloadController::Later(std::function<void()> task)
{
    LaterIn(m_pass, std::move(task));
}

void DownloadController::LaterIn(uint32_t pass, std::function<void()> task)
{
    m_dispatch([alive = std::weak_ptr<int>(m_alive), this, pass, task = std::move(task)] {
        if (!alive.expired() && pass == m_pass)
            task();
    });
}

void DownloadController::ShowControls(bool resumeLook, bool enabled, bool pauseShown, bool done)
{
    m_view.ShowControls({pauseShown, resumeLook, enabled, enabled, done});
}

void DownloadController::Start(const UpdateInfo& info, const std::string& folder, Ending ending,
                               DownloadSession::Tuning tuning)
{
    m_info = &info;
    m_destination.emplace(folder.empty() || folder.back() != '/' ? folder + '/' : folder);
    m_ending = std::move(ending);
    m_tuning = tuning;
    // A set that can never fit is told before its first byte, not by the stick minutes later as
    // a full stick that freeing room would mend.
    if (const std::optional<StartRefusal> refusal = RefusalBeforeStart(info, m_destination->Folder())) {
        RefuseStart(*refusal);
        return;
    }
    StartPass();
}

void DownloadController::RefuseStart(const StartRefusal& refusal)
{
    EndPass();
    m_stage = Stage::GaveUp;
    m_bCompleted = false;
    m_view.SetTicking(false);
    m_view.ShowStatus(refusal.status);
    ShowControls(false, true, false);
    Tell([this, message = std::string(refusal.message)] { m_view.TellFailure(message); });
}

void DownloadController::StartPass()
{
    EndPass();
    m_stage = Stage::Downloading;
    m_bCompleted = false;
    m_view.BeginPass(m_info->TotalSize);
    ShowControls(false, false);
    m_progress.Start(m_info->TotalSize, m_info->list ? m_info->FileCount : 0);
    // With nothing to fetch there is nothing to check either.
    m_progress.SetChecked(m_info->FileCount == 0 || !m_info->list);
    Tick();
    // An empty download is complete at the first tick, and its completion runs already.
    if (m_stage != Stage::Downloading)
        return;
    m_view.KeepAwake(true);
    // Pinned once: the pass writes into this folder of this stick or nowhere.
    m_pinned = m_destination->Pin();
    m_pWorkerThread = std::make_unique<DownloadSession>(*m_info, m_destination->Folder(), m_progress,
                                                         static_cast<DownloadPage&>(*this), m_dispatch, m_tuning,
                                                         m_ending.vin, m_pinned);
    m_view.SetTicking(true);
}

void DownloadController::EndPass()
{
    ++m_pass;
    if (m_remount.joinable())
        m_remount.join();
    StopWorker();
    StopCompletion();
    m_hold.reset();
    m_bPaused = false;
    m_workerFinished = false;
    m_workerFlushing = false;
    m_workerExit.reset();
    m_closing = false;
    m_ticks = 0;
}

void DownloadController::StopWorker()
{
    if (m_pWorkerThread) {
        m_pWorkerThread->Stop();
        m_pWorkerThread.reset();
    }
    m_view.KeepAwake(false);
}

void DownloadController::StopCompletion()
{
    if (!m_completion.joinable())
        return;
    m_stepStopped = true;
    m_completion.join();
    m_stepStopped = false;
}

bool DownloadController::Reset()
{
    // A flush cannot be stopped, and waiting for it here would freeze the window.
    if (Flushing()) {
        m_resetWaiting = true;
        m_view.ShowStatus(DownloadProgress::kSavingText);
        ShowControls(false, false, false);
        return false;
    }
    m_view.SetTicking(false);
    EndPass();
    m_stage = Stage::Idle;
    m_bCompleted = false;
    m_untold = nullptr;
    m_resetWaiting = false;
    ShowControls(false, false);
    return true;
}

bool DownloadController::Flushing() const
{
    return m_workerFlushing || (m_stage == Stage::Completing && m_step == Step::Flush);
}

void DownloadController::AfterFlush()
{
    if (m_closing) {
        m_view.Close();
        return;
    }
    if (std::exchange(m_resetWaiting, false))
        m_view.ResetWhenSaved();
}

void DownloadController::WhileBoxOpen(const std::function<void()>& show)
{
    ++m_boxesOpen;
    show();
    if (--m_boxesOpen == 0)
        AfterBox();
}

void DownloadController::Tell(std::function<void()> show)
{
    if (m_boxesOpen > 0) {
        m_untold = std::move(show);
        return;
    }
    WhileBoxOpen(show);
}

void DownloadController::AfterBox()
{
    if (m_closing || m_resetWaiting)
        return;
    if (std::function<void()> untold = std::exchange(m_untold, nullptr)) {
        WhileBoxOpen(untold);
        return;
    }
    // The stick may have come back, or the last file been read back, while the owner read.
    if (m_stage == Stage::Held && m_hold->passEnded)
        Poll();
    else if (m_stage == Stage::Downloading)
        Tick();
}

void DownloadController::PauseOrResume()
{
    if (m_stage == Stage::Held) {
        GoOnAfterHold();
        return;
    }
    // Without a running worker there is nothing to hold or let go.
    if (m_stage != Stage::Downloading || !WorkerRunning())
        return;
    if (m_bPaused)
        m_pWorkerThread->Resume();
    else
        m_pWorkerThread->Pause();
    m_bPaused = !m_bPaused;
    ShowControls(m_bPaused, m_bPaused);
}

DownloadController::CloseAnswer DownloadController::RequestClose()
{
    if (m_stage == Stage::Completing)
        return CloseAnswer::Ask;
    if (m_stage != Stage::Downloading || m_bPaused || !WorkerRunning())
        return CloseAnswer::Now;
    m_bPaused = true;
    m_pWorkerThread->Pause();
    return CloseAnswer::Ask;
}

bool DownloadController::AnswerClose(bool yes)
{
    if (m_stage == Stage::Downloading) {
        // After a yes the worker stays paused until it is stopped with the page.
        if (!yes && WorkerRunning()) {
            m_pWorkerThread->Resume();
            m_bPaused = false;
        }
        // A flush cannot be stopped, and the stick is not to be pulled before it ends: the window
        // stays, saying so, until the worker has sent everything on.
        m_closing = yes;
        if (yes && m_workerFlushing) {
            m_view.ShowStatus(DownloadProgress::kSavingText);
            return false;
        }
        return yes;
    }
    // The step may have ended while the question was open.
    if (!yes || m_stage != Stage::Completing)
        return yes;
    m_closing = true;
    m_closeAskedAt = Clock::now().time_since_epoch().count();
    if (m_step == Step::Flush)
        m_view.ShowStatus(DownloadProgress::kSavingText);
    return false;
}

void DownloadController::Tick()
{
    if (m_stage != Stage::Downloading && m_stage != Stage::Held)
        return;
    const DownloadProgress::Figures figures = m_progress.Tick();
    m_view.ShowFigures(figures);
    // What the owner has not read yet is not added to: no pass starts, and nothing completes.
    if (m_boxesOpen > 0)
        return;
    // Every byte counted is not enough: every file must also have come back from the stick as
    // written, which the worker says by ending.
    const bool nothingToRead = m_info->FileCount == 0 || !m_info->list;
    if (m_stage == Stage::Downloading && figures.complete && (m_workerFinished || nothingToRead)) {
        OnDownloadComplete();
        return;
    }
    if (m_stage == Stage::Held && m_hold->passEnded && ++m_ticks % kPollTicks == 0)
        Poll();
}

void DownloadController::OnVolumesChanged()
{
    if (m_stage == Stage::Held && m_hold->passEnded && m_boxesOpen == 0)
        Poll();
}

void DownloadController::Poll()
{
    if (m_remount.joinable())
        return;
    if (StickBack())
        TakeUp();
}

bool DownloadController::StickBack()
{
    // A stick pulled out fails every request at once, and the desktop unmounts it only a moment
    // later: until then the folder looks as it did, and a pass would fail at once again. Where it
    // still stands as it was, it is back only if its device is there and it answers.
    const std::optional<FolderIdentity> now = m_destination->Pin();
    if (m_hold->failure == LocalFailure::Gone && now && now == m_hold->stick && !m_hold->departed
        && (BlockDeviceGone(now->device) || !m_destination->Answers()))
        return false;
    m_hold->departed = true;
    // Put back where its old place is still taken, the stick is mounted elsewhere: followed there.
    if (!m_destination->Usable() && m_hold->failure == LocalFailure::Gone && m_hold->stick
        && m_destination->Follow(m_hold->stick->volume))
        m_view.ShowFolder(m_destination->Folder());
    if (!m_destination->Usable())
        return false;
    // A damaged stick is tried again only when the owner says so; another one in its place is
    // taken up like a stick put back.
    return m_hold->failure != LocalFailure::Damaged || m_destination->Pin() != m_hold->stick;
}

void DownloadController::EnterHold(HoldState hold)
{
    if (hold.failure == LocalFailure::Damaged)
        hold.stick = IdentityOf(m_destination->Folder());
    if (hold.failure == LocalFailure::Gone)
        hold.stick = m_pinned;
    m_stage = Stage::Held;
    m_hold = hold;
    m_ticks = 0;
    m_view.ShowStatus(LocalFailureStatus(hold.failure));
    // The current file's bytes are no longer counted; the figures say so at once, not at the next
    // tick, and all of them alike.
    m_view.ShowFileBar(0, 0);
    m_view.ShowFigures(m_progress.Count());
    m_bPaused = true;
    m_progress.SetPaused(true);
    ShowControls(true, true);
    // A pass that ended waits for the stick to come back, which the tick looks for.
    m_view.SetTicking(true);
    // Told once, after this report's handling, so that the reports behind it are not handled
    // while the owner reads; if that hold is over by the time a box before it is closed, it is
    // not told at all.
    Later([this, failure = hold.failure, pass = m_pass] {
        Tell([this, failure, pass] {
            if (pass == m_pass && m_stage == Stage::Held && m_hold->failure == failure)
                m_view.TellHold(failure);
        });
    });
}

void DownloadController::GoOnAfterHold()
{
    if (!m_hold->passEnded && !m_hold->inCompletion) {
        // The worker stands at its gate: the entry is tried again from what is on the stick.
        m_hold.reset();
        m_stage = Stage::Downloading;
        m_bPaused = false;
        m_pWorkerThread->Resume();
        ShowControls(false, false);
        return;
    }
    const bool gone = m_hold->failure == LocalFailure::Gone && m_hold->passEnded;
    if (gone ? !StickBack() : !m_destination->Usable()) {
        Tell([this] { m_view.TellFailure(LocalFailureMessage(LocalFailure::Gone)); });
        return;
    }
    if (!m_hold->passEnded) {
        m_hold.reset();
        m_bPaused = false;
        OnDownloadComplete();
        return;
    }
    // Written again from the first entry, as at a new start: what the stick still holds is found,
    // checked as the stick gives it back and credited, what it lost comes again.
    TakeUp();
}

void DownloadController::TakeUp()
{
    if (m_hold->failure != LocalFailure::Gone) {
        StartPass();
        return;
    }
    // A stick pulled in the middle of a write is mended before anything more is written to it,
    // through the desktop's disk service, beside the window: the check and the repair take a
    // moment, and polkit may ask the owner.
    m_remount = std::thread([this, pass = m_pass, folder = m_destination->Folder()] {
        StickRemount stick(folder);
        if (stick.Found())
            LaterIn(pass, [this] { m_view.ShowStatus(kMendingText); });
        const StickRemount::Result result = stick.Found() ? stick.Remount() : StickRemount::Result {};
        LaterIn(pass, [this, result, found = stick.Found()] {
            m_remount.join();
            if (found)
                m_view.Log("Remount : " + m_destination->Folder() + ", "
                           + (result.remounted ? (result.repaired ? "repaired" : "clean") : "not remounted") + " "
                           + result.mountPoint + (result.note.empty() ? "" : ": " + result.note));
            // Mounted anew, the stick may stand elsewhere, where its old place was still taken.
            if (result.remounted && !m_destination->Usable()) {
                m_destination->MoveTo(result.mountPoint);
                m_view.ShowFolder(m_destination->Folder());
            }
            StartPass();
        });
    });
}

void DownloadController::OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit)
{
    m_view.ShowProgress(record, credit);
}

void DownloadController::OnDownloadError(const std::string& text)
{
    m_view.LogError(text);
    m_view.ShowStatus(DownloadProgress::kNetworkErrorText);
    m_lastErrorText = text;
}

void DownloadController::OnDownloadLog(const std::string& text)
{
    m_view.Log(text);
}

void DownloadController::OnLocalFailure(LocalFailure failure, const std::string& text)
{
    m_view.Log(text);
    EnterHold({failure, EndsPass(failure), false, std::nullopt});
}

void DownloadController::OnCheckingStick(uint64_t read, uint64_t total)
{
    m_view.ShowStatus(DownloadProgress::kCheckingStickText);
    m_view.ShowFileBar(read, total);
}

void DownloadController::OnFlushingStick(bool on)
{
    m_workerFlushing = on;
    if (on)
        m_view.ShowStatus(DownloadProgress::kSavingText);
    else
        AfterFlush();
}

void DownloadController::OnWorkerEnded(int exitCode)
{
    m_view.KeepAwake(false);
    m_workerExit = exitCode;
    m_workerFlushing = false;
    if (m_pWorkerThread)
        m_end = m_pWorkerThread->End();
    m_workerFinished = exitCode == DownloadWorker::kFinished;
    m_progress.SetChecked(m_workerFinished);
    if (m_closing) {
        m_view.Close();
        return;
    }
    // The service's code archive is not to be had: the owner is told in its words, and may leave.
    if (exitCode == DownloadWorker::kArchiveRefused) {
        m_stage = Stage::GaveUp;
        m_view.SetTicking(false);
        m_view.ShowStatus(DownloadProgress::kCompleteText);
        ShowControls(false, true, false);
        Tell([this, text = m_pWorkerThread ? m_pWorkerThread->RefusalText() : std::string()] { m_view.TellFailure(text); });
        return;
    }
    // A worker that gave up leaves the owner a way out, and says why.
    if (exitCode == DownloadWorker::kFolderFailed) {
        m_stage = Stage::GaveUp;
        m_view.SetTicking(false);
        m_view.ShowStatus(m_lastErrorText);
        ShowControls(false, true);
        Tell([this] { m_view.TellGaveUp(m_lastErrorText); });
    }
}

void DownloadController::OnDownloadComplete()
{
    m_stage = Stage::Completing;
    m_view.SetTicking(false);
    m_view.ShowFigures(m_progress.Count());
    m_view.ShowStatus(DownloadProgress::kCompleteText);
    // Nothing is left to pause, and the stick must not be pulled before the step ends.
    ShowControls(false, false, false);
    RunCompletionStep();
}

void DownloadController::RunCompletionStep()
{
    StopCompletion();
    m_closeAskedAt = 0;
    m_step = Step::Flush;
    m_view.KeepAwake(true);
    m_view.ShowStatus(DownloadProgress::kSavingText);
    // The controller outlives this thread (it waits for it when reset or destroyed), and the
    // record is not changed while a download runs.
    m_completion = std::thread([this, pass = m_pass, info = m_info, ending = m_ending, dest = m_destination->Folder()] {
        const std::optional<FolderIdentity> stick = IdentityOf(dest);
        // Everything written reaches the stick before the owner is told it may be pulled; the
        // stick is also checked to hold every file, since only then is the download complete.
        const int error = SettleDestination(dest, *info);
        if (m_stepStopped)
            return;
        // A failing stick is not watched for long when the owner is leaving anyway.
        if (error != 0) {
            const LocalFailure failure = StickFailure(error, dest, stick, [this] {
                return !m_stepStopped && m_closeAskedAt.load() == 0;
            });
            LaterIn(pass, [this, failure, error] { OnSettled(failure, error); });
            return;
        }
        LaterIn(pass, [this] {
            m_step = Step::Report;
            // A reset that waited for the flush goes on; a close waits for the report a little.
            if (std::exchange(m_resetWaiting, false))
                m_view.ResetWhenSaved();
        });
        // The download is complete on the stick, so the service hears of it even when the owner
        // closed during the flush; only the wait for its answer is cut short.
        if (!ending.vin.empty() && !ending.reportUrl.empty())
            SendCompletionReport(ending.reportUrl, ending.vin, info->VehicleInfo, [this] {
                const Clock::rep asked = m_closeAskedAt.load();
                return m_stepStopped
                       || (asked != 0
                           && Clock::now().time_since_epoch().count() - asked
                                  >= Clock::duration(kReportWaitOnClose).count());
            });
        LaterIn(pass, [this] { OnStepEnded(); });
    });
}

void DownloadController::OnSettled(LocalFailure failure, int error)
{
    m_view.KeepAwake(false);
    if (m_closing || m_resetWaiting) {
        AfterFlush();
        return;
    }
    m_view.Log(platform::Format("Flush error : %s, %d", m_destination->Folder().c_str(), error));
    EnterHold({failure, true, true, std::nullopt});
}

void DownloadController::OnStepEnded()
{
    // Even a close that waited for the report waits for the eject too: a stick pulled while still
    // mounted reaches the car marked unclean.
    m_completion.join();
    m_step = Step::Eject;
    m_completion = std::thread([this, pass = m_pass, dest = m_destination->Folder()] {
        StickEject stick(dest);
        if (stick.Found())
            LaterIn(pass, [this] { m_view.ShowStatus(kEjectingText); });
        LaterIn(pass, [this, eject = stick.Eject()] { OnEjected(eject); });
    });
}

void DownloadController::OnEjected(const StickEject::Result& eject)
{
    m_view.KeepAwake(false);
    m_stage = Stage::Complete;
    m_view.Log("Eject : " + m_destination->Folder() + ", " + EjectSummary(eject));
    if (m_closing) {
        m_bCompleted = true;
        m_view.Close();
        return;
    }
    m_view.ShowStatus(DownloadProgress::kCompleteText);
    ShowControls(false, true, false, true);
    Tell([this, notice = CompletionNotice {eject, m_end.uncheckedBytes}] { m_view.TellComplete(notice); });
    m_bCompleted = true;
}
#include <utility>
