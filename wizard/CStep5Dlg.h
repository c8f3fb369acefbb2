#pragma once

#include "Destination.h"
#include "DownloadAttention.h"
#include "DownloadPage.h"
#include "DownloadProgress.h"
#include "Logind.h"
#include "WizardPage.h"

#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class BitmapButton;
class BitmapCheckBox;
class DownloadSession;
class QLabel;
class QProgressBar;

// Page 5: runs the download worker and shows its progress: two bars, the percentage, the
// remaining and total size, the speed and the remaining time. It pauses and resumes the worker,
// asks before the program closes during a download, notices completion and then runs the
// completion actions: the authentication codes, the report to the service, and closing the
// program or shutting the PC down as the owner chose.
class CStep5Dlg final : public WizardPage, private DownloadPage {
    Q_OBJECT

public:
    static constexpr int kPageId = 134;
    static constexpr int kTimerMs = 1000;

    explicit CStep5Dlg(CSkyrailDlg* mainWindow);
    // A worker still running is stopped and awaited first.
    ~CStep5Dlg() override;

    // Takes the main window's destination folder and starts the worker and the timer.
    void StartDownload();
    // Whether the program may close: at once when nothing downloads, else the owner is asked,
    // with the worker paused while the question is open.
    bool ConfirmExit();
    // Stops the timer and the worker and restores the page's pictures.
    void ResetDownload();
    void ResetPage() override { ResetDownload(); }

    void OnTimer();
    void OnPauseClicked();
    void OnDownloadComplete();
    // A drive came or went: a download waiting for its stick to come back may go on.
    void OnVolumesChanged();

    static constexpr const char* kSavingText = "USB 메모리에 저장하는 중입니다...";
    static constexpr const char* kDoneMessage = "다운로드가 완료되었습니다";
    static constexpr int kReconnectPollMs = 2000;

    // Where the percentage and its sign stand: the number is narrow below 10, wide at 100.
    struct PercentPlacement {
        QRect number;
        QRect sign;
    };
    static PercentPlacement PlacePercent(float percent);

    // The worker's wait after a transfer error, for tests; the default is 10 s.
    void SetRetryWaitForTesting(uint32_t milliseconds) { m_retryWaitMs = milliseconds; }
    const DownloadProgress& Progress() const { return m_progress; }
    // The worker is running (a started download that has not ended or been reset).
    bool WorkerRunning() const;

    QProgressBar* m_fileProgress = nullptr;
    QProgressBar* m_totalProgress = nullptr;
    QLabel* m_statusText = nullptr;
    QLabel* m_percentText = nullptr;
    QLabel* m_percentSign = nullptr;
    QLabel* m_remainText = nullptr;
    QLabel* m_speedText = nullptr;
    QLabel* m_timeText = nullptr;
    BitmapCheckBox* m_exitWhenDone = nullptr;
    BitmapCheckBox* m_shutdownWhenDone = nullptr;
    BitmapButton* m_pauseButton = nullptr;
    BitmapButton* m_resetButton = nullptr;
    BitmapButton* m_exitButton = nullptr;
    BitmapButton* m_donePicture = nullptr;
    QFont m_pTextFont;
    QFont m_pPercentFont;
    QFont m_pSignFont;

    std::unique_ptr<DownloadSession> m_pWorkerThread;
    bool m_bPaused = false;
    bool m_bCompleted = false;

private:
    void OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) override;
    void OnDownloadError(const std::string& text) override;
    void OnDownloadLog(const std::string& text) override;
    void OnLocalFailure(LocalFailure failure, const std::string& text) override;
    void OnWorkerEnded(int exitCode) override;

    // A pass over the whole manifest from its first entry, the counts from 0.
    void StartPass();
    // Ends what the last pass left: its worker, its completion thread, its queued tasks, the wait
    // for a stick and the paused look.
    void EndPass();
    // The download stands still for the destination: told, held, Reset and Exit usable. With
    // passEnded the worker is gone and resuming starts a new pass.
    void HoldForDestination(LocalFailure failure, bool passEnded);
    void ResumeHeldPass();
    // Runs task on the UI thread later, unless the pass has changed by then.
    void OnUiThread(uint32_t pass, std::function<void()> task);
    void FinishCompletion();
    void ShowPauseLook(bool paused);
    void StopWorker();
    void StopCompletion();

    DownloadProgress m_progress;
    QTimer m_timer;
    bool m_bDeclared = false; // the timer found the download complete
    // The folder of the download started last, ending in '/', and where it was mounted.
    std::optional<Destination> m_destination;
    // The worker has ended before its work was done (the destination went, or refused the
    // completion): resuming starts a new pass.
    bool m_bPassEnded = false;
    QTimer m_reconnectPoll;
    std::string m_lastErrorText;
    // The completion actions run here, so the window stays responsive while the stick is written.
    std::thread m_completion;
    // Counts the passes started and the resets, on the UI thread.
    uint32_t m_pass = 0;
    // Keeps the PC awake while the worker runs.
    std::optional<platform::SleepInhibitor> m_inhibitor;
    uint32_t m_retryWaitMs = 10000;
    // Tells the owner who looks away, on the desktop and the taskbar.
    DownloadAttention m_attention;
};
