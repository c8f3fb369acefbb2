#include "CStep5Dlg.h"

#include "ActivityLog.h"
#include "BitmapButton.h"
#include "BitmapCheckBox.h"
#include "CSkyrailDlg.h"
#include "CodeArchive.h"
#include "Completion.h"
#include "Destination.h"
#include "DownloadSession.h"
#include "DownloadWorker.h"
#include "MessageBox.h"
#include "UiFont.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace {

constexpr QColor kPercentColour {33, 106, 208};

QProgressBar* AddBar(QWidget* page, int id, const QRect& place, const char* name)
{
    auto* bar = new QProgressBar(page);
    bar->setObjectName(QString::number(id));
    bar->setAccessibleName(QString::fromUtf8(name));
    bar->setGeometry(place);
    bar->setTextVisible(false);
    bar->setRange(0, 0x7fff);
    bar->setValue(0);
    // A flat bar in the window's blue, as thin as the layout draws it.
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #c9d3e1; border-radius: 2px; background: #eef3fa; }"
                                      "QProgressBar::chunk { background: #216ad0; }"));
    return bar;
}

// A bar whose range is 0 .. 0 shows Qt's busy animation instead of a level; an empty file (or a
// download of less than one KiB) shows as a bar that fills at once.
void SetBarRange(QProgressBar* bar, uint32_t maximum)
{
    bar->setRange(0, std::max(1, static_cast<int>(maximum)));
}

}  // namespace

CStep5Dlg::PercentPlacement CStep5Dlg::PlacePercent(float percent)
{
    if (percent < 10.0f)
        return {{277, 157, 42, 40}, {319, 170, 15, 20}};
    if (percent == 100.0f)
        return {{277, 157, 78, 40}, {355, 170, 15, 20}};
    return {{277, 157, 60, 40}, {337, 170, 15, 20}};
}

CStep5Dlg::CStep5Dlg(CSkyrailDlg* mainWindow) : WizardPage(mainWindow, kPageId, 1019, 156), m_attention(mainWindow)
{
    m_fileProgress = AddBar(this, 1009, {277, 98, 437, 10}, "파일 진행률");
    m_totalProgress = AddBar(this, 1010, {277, 133, 437, 10}, "전체 진행률");

    m_pTextFont = UiFont(15);
    m_pPercentFont = UiFont(40, QFont::Bold);
    m_pSignFont = UiFont(24, QFont::Bold);
    m_statusText = AddText(1024, DownloadProgress::kDownloadingText, {279, 78, 300, 14}, m_pTextFont, Qt::AlignLeft);
    m_percentText = AddText(1025, "0", {277, 157, 60, 40}, m_pPercentFont, Qt::AlignLeft);
    m_percentSign = AddText(1029, "%", {337, 170, 15, 20}, m_pSignFont, Qt::AlignLeft);
    m_remainText = AddText(1026, "0 / 0 (MB)", {629, 157, 150, 13}, m_pTextFont, Qt::AlignLeft);
    m_speedText = AddText(1027, "0 KB/Sec", {629, 174, 150, 13}, m_pTextFont, Qt::AlignLeft);
    m_timeText = AddText(1028, "0 Sec", {629, 191, 150, 13}, m_pTextFont, Qt::AlignLeft);
    for (QLabel* coloured : {m_percentText, m_percentSign}) {
        QPalette palette = coloured->palette();
        palette.setColor(QPalette::WindowText, kPercentColour);
        coloured->setPalette(palette);
    }

    m_exitWhenDone = new BitmapCheckBox(QStringLiteral("다운로드 완료 후 프로그램 종료"), 160, 161, this);
    m_exitWhenDone->setObjectName(QStringLiteral("1030"));
    m_exitWhenDone->move(277, 232);
    m_shutdownWhenDone = new BitmapCheckBox(QStringLiteral("다운로드 완료 후 PC 종료"), 160, 161, this);
    m_shutdownWhenDone->setObjectName(QStringLiteral("1031"));
    m_shutdownWhenDone->move(545, 232);
    // The two options are the main window's; the boxes show them and change them.
    m_exitWhenDone->setChecked(mainWindow->m_bExitWhenDone);
    m_shutdownWhenDone->setChecked(mainWindow->m_bShutdownWhenDone);
    connect(m_exitWhenDone, &BitmapCheckBox::toggled, this, [this](bool on) { MainWindow()->m_bExitWhenDone = on; });
    connect(m_shutdownWhenDone, &BitmapCheckBox::toggled, this,
            [this](bool on) { MainWindow()->m_bShutdownWhenDone = on; });

    m_pauseButton = AddButton(1032, "일시정지", {696, 73}, 162, 163, 0);
    connect(m_pauseButton, &BitmapButton::clicked, this, &CStep5Dlg::OnPauseClicked);
    m_resetButton = AddResetButton();
    m_exitButton = AddButton(1039, "종료", {393, 263}, 173, 176, 174, 175);
    connect(m_exitButton, &BitmapButton::clicked, this,
            [this] { QMetaObject::invokeMethod(MainWindow(), &QDialog::close, Qt::QueuedConnection); });
    m_donePicture = AddButton(1040, "text", {325, 36}, 183, 183, 183, 183);
    m_donePicture->setEnabled(false);

    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CStep5Dlg::OnTimer);
    m_reconnectPoll.setInterval(kReconnectPollMs);
    connect(&m_reconnectPoll, &QTimer::timeout, this, &CStep5Dlg::OnVolumesChanged);
    SetTabOrder({m_pauseButton, m_exitWhenDone, m_shutdownWhenDone, m_exitButton, m_resetButton});
    setFocusProxy(m_pauseButton);
}

CStep5Dlg::~CStep5Dlg()
{
    StopWorker();
    StopCompletion();
}

bool CStep5Dlg::WorkerRunning() const
{
    return m_pWorkerThread && m_pWorkerThread->Running();
}

void CStep5Dlg::StartDownload()
{
    std::string folder = MainWindow()->m_destPath;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    m_destination.emplace(std::move(folder));
    StartPass();
}

void CStep5Dlg::StartPass()
{
    EndPass();
    const UpdateInfo& info = MainWindow()->m_updateInfo;
    SetBarRange(m_totalProgress, static_cast<uint32_t>(info.TotalSize / 1024));
    update();

    m_pauseButton->show();
    m_progress.Start(info.TotalSize, info.list ? info.FileCount : 0);
    OnTimer();

    DownloadSession::Tuning tuning;
    tuning.retryWaitMs = m_retryWaitMs;
    // Reports for a page that is gone are dropped with it.
    auto toPage = [this](std::function<void()> task) {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
    };
    m_inhibitor.emplace();
    m_pWorkerThread = std::make_unique<DownloadSession>(info, m_destination->Folder(), m_progress,
                                                         static_cast<DownloadPage&>(*this), toPage, tuning);
    // An empty download is complete at the first tick, and its completion has run already.
    if (m_bDeclared)
        return;
    m_timer.start();
    m_resetButton->setEnabled(false);
    m_exitButton->setEnabled(false);
}

bool CStep5Dlg::ConfirmExit()
{
    if (m_bCompleted || m_bPaused || !WorkerRunning())
        return true;
    m_bPaused = true;
    m_pWorkerThread->Pause();
    if (MessageBox::Ask("다운로드 중입니다. 프로그램을 종료하시겠습니까?", this))
        return true; // stays paused until the page goes
    m_pWorkerThread->Resume();
    m_bPaused = false;
    return false;
}

void CStep5Dlg::ResetDownload()
{
    m_timer.stop();
    EndPass();
    m_donePicture->LoadBitmaps(183, 183, 183, 183);
    update();
    m_bCompleted = false;
    m_attention.Clear();
}

void CStep5Dlg::EndPass()
{
    ++m_pass;
    m_reconnectPoll.stop();
    StopWorker();
    StopCompletion();
    ShowPauseLook(false);
    m_bPaused = false;
    m_bDeclared = false;
    m_bPassEnded = false;
}

void CStep5Dlg::StopWorker()
{
    if (m_pWorkerThread) {
        m_pWorkerThread->Stop();
        m_pWorkerThread.reset();
    }
    m_inhibitor.reset();
}

void CStep5Dlg::StopCompletion()
{
    if (m_completion.joinable())
        m_completion.join();
}

void CStep5Dlg::ShowPauseLook(bool paused)
{
    if (paused)
        m_pauseButton->LoadBitmaps(164, 165);
    else
        m_pauseButton->LoadBitmaps(162, 163);
    m_pauseButton->setText(QString::fromUtf8(paused ? "다시 시작" : "일시정지"));
    m_pauseButton->setAccessibleName(m_pauseButton->text());
}

void CStep5Dlg::OnPauseClicked()
{
    if (m_bPassEnded) {
        ResumeHeldPass();
        return;
    }
    // Without a running worker there is nothing to hold or let go.
    if (!WorkerRunning())
        return;
    if (!m_bPaused)
        m_pWorkerThread->Pause();
    else
        m_pWorkerThread->Resume();
    m_bPaused = !m_bPaused;
    ShowPauseLook(m_bPaused);
    m_resetButton->setEnabled(m_bPaused);
    m_exitButton->setEnabled(m_bPaused);
}

void CStep5Dlg::OnTimer()
{
    const DownloadProgress::Figures figures = m_progress.Tick();
    if (figures.percent) {
        m_percentText->setText(QString::fromStdString(*figures.percent));
        const PercentPlacement placement = PlacePercent(figures.percentValue);
        m_percentText->setGeometry(placement.number);
        m_percentSign->setGeometry(placement.sign);
    }
    m_remainText->setText(QString::fromStdString(figures.remain));
    if (figures.speed)
        m_speedText->setText(QString::fromStdString(*figures.speed));
    if (figures.time)
        m_timeText->setText(QString::fromStdString(*figures.time));
    m_attention.Progress(figures.percentValue / 100.0, m_bPaused);
    if (figures.complete) {
        m_bDeclared = true;
        m_statusText->setText(QString::fromUtf8(DownloadProgress::kCompleteText));
        // Nothing is left to pause.
        m_pauseButton->hide();
        m_timer.stop();
        OnDownloadComplete();
    }
}

void CStep5Dlg::OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit)
{
    const QString name = QString::fromUtf8(record.name);
    if (credit.firstOfFile) {
        SetBarRange(m_fileProgress, credit.fileBarMax);
        m_statusText->setText(name);
    }
    m_fileProgress->setValue(credit.fileBarMax == 0 && credit.fileComplete ? 1 : static_cast<int>(credit.fileBarPos));
    m_totalProgress->setValue(static_cast<int>(credit.totalBarPos));
    if (credit.fileComplete)
        m_statusText->setText(name + QString::fromUtf8(DownloadProgress::kVerifyingSuffix));
}

void CStep5Dlg::OnDownloadError(const std::string& text)
{
    MainWindow()->Log().Write(1, "%s\n", text.c_str());
    m_statusText->setText(QString::fromUtf8(DownloadProgress::kNetworkErrorText));
    m_lastErrorText = text;
}

void CStep5Dlg::OnLocalFailure(LocalFailure failure, const std::string& text)
{
    MainWindow()->Log().Write(1, "%s\n", text.c_str());
    HoldForDestination(failure, failure == LocalFailure::Gone);
}

void CStep5Dlg::HoldForDestination(LocalFailure failure, bool passEnded)
{
    m_statusText->setText(QString::fromUtf8(LocalFailureStatus(failure)));
    m_attention.Hold(LocalFailureStatus(failure));
    // The current file's bytes are no longer counted; the bars say so at once, not at the next
    // report, which may be a long way off.
    m_fileProgress->setValue(0);
    m_totalProgress->setValue(static_cast<int>(m_progress.DoneBytes() / 1024));
    m_bPaused = true;
    m_bPassEnded = passEnded;
    m_progress.SetPaused(true);
    ShowPauseLook(true);
    // Hidden when the download was declared complete; the owner needs it to go on.
    m_pauseButton->show();
    m_resetButton->setEnabled(true);
    m_exitButton->setEnabled(true);
    // A stick that comes back is noticed by itself; the owner need not find the button.
    if (failure == LocalFailure::Gone)
        m_reconnectPoll.start();
    // Told once, after this report's handling, so that the reports behind it are not handled
    // inside the message box's loop.
    const std::string message = LocalFailureMessage(failure);
    OnUiThread(m_pass, [this, message] { MessageBox::Fail(message, this); });
}

void CStep5Dlg::ResumeHeldPass()
{
    // Written again from the first entry, as at a new start: what the stick still holds is
    // found and credited, what it lost comes again.
    if (m_destination && m_destination->Usable()) {
        StartPass();
        return;
    }
    MessageBox::Fail(LocalFailureMessage(LocalFailure::Gone), this);
}

void CStep5Dlg::OnVolumesChanged()
{
    // The poll runs exactly while the page waits for a stick to come back.
    if (m_reconnectPoll.isActive() && m_destination && m_destination->Usable())
        StartPass();
}

void CStep5Dlg::OnUiThread(uint32_t pass, std::function<void()> task)
{
    // What a pass left queued is dropped once the page was reset or started over.
    QMetaObject::invokeMethod(
        this,
        [this, pass, task = std::move(task)] {
            if (pass == m_pass)
                task();
        },
        Qt::QueuedConnection);
}

void CStep5Dlg::OnDownloadLog(const std::string& text)
{
    MainWindow()->Log().Write(1, "%s\n", text.c_str());
}

void CStep5Dlg::OnWorkerEnded(int exitCode)
{
    m_inhibitor.reset();
    // A worker that gave up leaves the owner a way out, and says why.
    if (exitCode == DownloadWorker::kFolderFailed) {
        m_timer.stop();
        m_statusText->setText(QString::fromStdString(m_lastErrorText));
        m_attention.Failed(m_lastErrorText);
        m_resetButton->setEnabled(true);
        m_exitButton->setEnabled(true);
    }
}

void CStep5Dlg::OnDownloadComplete()
{
    StopCompletion();
    CSkyrailDlg& main = *MainWindow();
    const UpdateInfo& info = main.m_updateInfo;
    // The page outlives this thread (it waits for it when reset or destroyed), and the record is
    // not changed while the page shows.
    m_completion = std::thread([this, &info, pass = m_pass, vin = main.m_strVin, baseUrl = main.BaseUrl(),
                                dest = m_destination->Folder()] {
        std::string failure;
        if (FetchCodeArchive(info.VehicleInfo, vin, dest, [&failure](const std::string& text) { failure = text; }) != 0) {
            OnUiThread(pass, [this, failure] { MessageBox::Fail(failure, this); });
            return;
        }
        // Everything written reaches the stick before the owner is told it may be pulled; the
        // stick is also checked to hold every file, since only then is the download complete.
        OnUiThread(pass, [this] { m_statusText->setText(QString::fromUtf8(kSavingText)); });
        if (const int error = SettleDestination(dest, info); error != 0) {
            OnUiThread(pass, [this, error] {
                const bool moved = !m_destination || !m_destination->Usable();
                HoldForDestination(moved ? LocalFailure::Gone : LocalFailureOf(error), true);
            });
            return;
        }
        SendCompletionReport(baseUrl, vin, info.VehicleInfo);
        OnUiThread(pass, [this] { FinishCompletion(); });
    });
}

void CStep5Dlg::FinishCompletion()
{
    m_statusText->setText(QString::fromUtf8(DownloadProgress::kCompleteText));
    m_exitButton->setEnabled(true);
    m_resetButton->setEnabled(true);
    m_donePicture->LoadBitmaps(184, 184, 184, 184);
    update();
    m_attention.Complete(kDoneMessage);
    MessageBox::Inform(kDoneMessage, this);
    m_bCompleted = true;
    CSkyrailDlg& main = *MainWindow();
    if (main.m_bExitWhenDone)
        QMetaObject::invokeMethod(&main, &QDialog::close, Qt::QueuedConnection);
    if (main.m_bShutdownWhenDone)
        platform::ShutdownSystem();
}
