#pragma once

#include "DownloadAttention.h"
#include "DownloadController.h"
#include "DownloadProgress.h"
#include "DownloadSession.h"
#include "DownloadView.h"
#include "Logind.h"
#include "WizardPage.h"

#include <QRect>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>

class BitmapButton;
class BitmapCheckBox;
class QLabel;
class QProgressBar;

// Page 5: shows the download: two bars, the percentage, the remaining and total size, the speed
// and the remaining time, the status line, the pause, Reset and Exit buttons and the two options
// for the end. What the download does next (passes, holds for the stick, the completion actions:
// the authentication codes, the flush of the stick, the report to the service) is decided by its
// DownloadController; the page draws what it is told and passes the owner's clicks on, and does
// what the owner chose at the end: closing the program or shutting the PC down.
class CStep5Dlg final : public WizardPage, private DownloadView {
    Q_OBJECT

public:
    static constexpr int kPageId = 134;
    static constexpr int kTimerMs = 1000;
    static constexpr const char* kDoneMessage = "다운로드가 완료되었습니다";
    // Before the folder of a stick that came back mounted elsewhere.
    static constexpr const char* kNewPlaceText = "USB 메모리의 새 위치: ";

    explicit CStep5Dlg(CSkyrailDlg* mainWindow);
    // A worker or a completion step still running is stopped and awaited first.
    ~CStep5Dlg() override;

    // Takes the main window's destination folder and starts the download and the timer.
    void StartDownload();
    // Whether the program may close: at once when nothing is at stake, else the owner is asked,
    // with the download paused while the question is open. During the completion step a yes
    // closes the program once the step can stop.
    bool ConfirmExit();
    // Stops the timer, the worker and the completion step, and restores the page's pictures.
    void ResetDownload();
    // The Reset button: the wizard starts over, at once or, while everything written is being
    // sent to the stick, once that has ended.
    void OnResetClicked();
    void ResetPage() override { ResetDownload(); }

    void OnTimer();
    void OnPauseClicked();
    // A drive came or went: a download waiting for its stick to come back may go on.
    void OnVolumesChanged();

    // Where the percentage and its sign stand: the number is narrow below 10, wide at 100.
    struct PercentPlacement {
        QRect number;
        QRect sign;
    };
    static PercentPlacement PlacePercent(float percent);

    // How the next download runs, for tests: a short wait after a failed attempt, a small scratch
    // write at the end. The defaults are the program's.
    void SetTuningForTesting(const DownloadSession::Tuning& tuning) { m_tuning = tuning; }
    const DownloadController& Controller() const { return m_controller; }
    const DownloadProgress& Progress() const { return m_controller.Progress(); }
    // The worker is running (a started download that has not ended or been reset).
    bool WorkerRunning() const { return m_controller.WorkerRunning(); }
    // Paused by the owner or held for the stick.
    bool Paused() const { return m_controller.Paused(); }
    // The completion was declared and acknowledged.
    bool Completed() const { return m_controller.Completed(); }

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

private:
    void BeginPass(uint64_t totalSize) override;
    void ShowProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) override;
    void ShowFigures(const DownloadProgress::Figures& figures) override;
    void ShowStatus(const std::string& text) override;
    void ShowFileBar(uint64_t fileDone, uint64_t fileTotal) override;
    void ShowControls(const DownloadControls& controls) override;
    void Log(const std::string& text) override;
    void LogError(const std::string& text) override;
    void TellHold(LocalFailure failure) override;
    void TellGaveUp(const std::string& text) override;
    void ShowFolder(const std::string& folder) override;
    void TellFailure(const std::string& text) override;
    void TellComplete(const CompletionNotice& notice) override;
    void Close() override;
    void ResetWhenSaved() override;
    void SetTicking(bool on) override;
    void KeepAwake(bool on) override;

    QTimer m_timer;
    // Keeps the PC awake while the download works.
    std::optional<platform::SleepInhibitor> m_inhibitor;
    DownloadSession::Tuning m_tuning;
    // Tells the owner who looks away, on the desktop and the taskbar.
    DownloadAttention m_attention;
    // Last, so that it goes first: stopping the download still finds everything it tells.
    DownloadController m_controller;
};
