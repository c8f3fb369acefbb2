/*
 * Draws the download and hands the owner's clicks, the timer's ticks and volume changes to
 * m_controller, which decides what happens next. The controller answers through the DownloadView
 * overrides, which set the texts, bars and buttons, run the timer and keep the PC awake. Its tasks
 * from other threads are queued to the page's thread, where the widgets may be touched. Progress,
 * holds, failures and completion are also passed to m_attention for an owner who looks elsewhere.
 */
#include "CStep5Dlg.h"

#include "ActivityLog.h"
#include "BitmapButton.h"
#include "BitmapCheckBox.h"
#include "CSkyrailDlg.h"
#include "Completion.h"
#include "DownloadSession.h"
#include "MessageBox.h"
#include "UiFont.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <functional>

namespace {

constexpr QColor kPercentColour {33, 106, 208};

QProgressBar* AddBar(QWidget* page, int id, const QRect& place, const char* name)
{
    auto* bar = new QProgressBar(page);
    bar->setObjectName(QString::number(id));
    bar->setAccessibleName(QString::fromUtf8(name));
    bar->setGeometry(place);
    bar->setTextVisible(false);
    // A range that is not empty keeps the idle bar still at 0 until SetBarRange gives it a real
    // maximum.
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
    // In all three layouts the sign begins where the number's box ends: 277 + 42 = 319 here, 277 +
    // 78 = 355 at 100, and 277 + 60 = 337 between. A value of 99.9 still takes the middle one, as
    // the wide box needs exactly 100.
    if (percent < 10.0f)
        return {{277, 157, 42, 40}, {319, 170, 15, 20}};
    if (percent == 100.0f)
        return {{277, 157, 78, 40}, {355, 170, 15, 20}};
    return {{277, 157, 60, 40}, {337, 170, 15, 20}};
}

CStep5Dlg::CStep5Dlg(CSkyrailDlg* mainWindow)
    : WizardPage(mainWindow, kPageId, 1019, 156),
      m_attention(mainWindow),
      // The worker's reports and the completion step's come to the page's thread; for a page that
      // is gone they are dropped with it.
      m_controller(*this,
                   [this](std::function<void()> task) {
                       // Queued even when called on the page's own thread, so the task runs from
                       // the event loop and not inside the handler that posted it.
                       QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
                   })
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
    // Connected after the boxes have taken their first state, so that showing the options does not
    // write them back.
    connect(m_exitWhenDone, &BitmapCheckBox::toggled, this, [this](bool on) { MainWindow()->m_bExitWhenDone = on; });
    connect(m_shutdownWhenDone, &BitmapCheckBox::toggled, this,
            [this](bool on) { MainWindow()->m_bShutdownWhenDone = on; });

    m_pauseButton = AddButton(1032, "일시정지", {696, 73}, 162, 163, 0);
    connect(m_pauseButton, &BitmapButton::clicked, this, &CStep5Dlg::OnPauseClicked);
    m_resetButton = AddResetButton([this] { OnResetClicked(); });
    m_exitButton = AddButton(1039, "종료", {393, 263}, 173, 176, 174, 175);
    connect(m_exitButton, &BitmapButton::clicked, this, [this] { Close(); });
    // A button used as a picture: one bitmap serves all four looks, and being disabled it takes no
    // clicks. ShowControls swaps the bitmap when the download is done.
    m_donePicture = AddButton(1040, "text", {325, 36}, 183, 183, 183, 183);
    m_donePicture->setEnabled(false);

    // The timer is only set up here; SetTicking starts and stops it.
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CStep5Dlg::OnTimer);
    SetTabOrder({m_pauseButton, m_exitWhenDone, m_shutdownWhenDone, m_exitButton, m_resetButton});
    setFocusProxy(m_pauseButton);
}

CStep5Dlg::~CStep5Dlg() = default;

void CStep5Dlg::StartDownload()
{
    CSkyrailDlg& main = *MainWindow();
    // Folder, vehicle number and service address are read at this moment, so the folder must be in
    // the main window before the call, as OnDownloadClicked sees to.
    m_controller.Start(main.m_updateInfo, main.m_destPath, {main.m_strVin, main.BaseUrl()}, m_tuning);
}

bool CStep5Dlg::ConfirmExit()
{
    if (m_controller.RequestClose() == DownloadController::CloseAnswer::Now)
        return true;
    bool closeNow = false;
    // The result of AnswerClose decides, not the owner's yes alone: during the completion step a
    // yes can still give false here, and the program closes later.
    m_controller.WhileBoxOpen([this, &closeNow] {
        closeNow = m_controller.AnswerClose(MessageBox::Ask("다운로드 중입니다. 프로그램을 종료하시겠습니까?", this));
    });
    return closeNow;
}

void CStep5Dlg::ResetDownload()
{
    m_controller.Reset();
    update();
    // Cleared after the controller's reset, so that progress reported while it stops does not stay
    // on the taskbar icon.
    m_attention.Clear();
}

void CStep5Dlg::OnResetClicked()
{
    // False means the reset has to wait for the data being sent to the stick; ResetWhenSaved then
    // restarts the wizard.
    if (m_controller.Reset())
        MainWindow()->ResetWizard();
}

void CStep5Dlg::ResetWhenSaved()
{
    MainWindow()->ResetWizard();
}

void CStep5Dlg::OnPauseClicked()
{
    m_controller.PauseOrResume();
}

void CStep5Dlg::OnTimer()
{
    m_controller.Tick();
}

void CStep5Dlg::OnVolumesChanged()
{
    m_controller.OnVolumesChanged();
}

void CStep5Dlg::BeginPass(uint64_t totalSize)
{
    // Counted in KiB because the bar takes an int, which bytes would overflow from 2 GiB on. A set
    // of 3 GiB gives a maximum of 3145728.
    SetBarRange(m_totalProgress, static_cast<uint32_t>(totalSize / 1024));
    update();
}

void CStep5Dlg::ShowFigures(const DownloadProgress::Figures& figures)
{
    // An absent percentage, speed or time leaves the text shown before. Number and sign are moved
    // together, since the sign's place depends on the number's width.
    if (figures.percent) {
        m_percentText->setText(QString::fromStdString(*figures.percent));
        const PercentPlacement placement = PlacePercent(figures.percentValue);
        m_percentText->setGeometry(placement.number);
        m_percentSign->setGeometry(placement.sign);
    }
    m_remainText->setText(QString::fromStdString(figures.remain));
    m_totalProgress->setValue(static_cast<int>(figures.totalBarPos));
    if (figures.speed)
        m_speedText->setText(QString::fromStdString(*figures.speed));
    if (figures.time)
        m_timeText->setText(QString::fromStdString(*figures.time));
    // The icon wants a share from 0 to 1, so 42 percent goes out as 0.42. The paused flag keeps a
    // tick during a hold from ending the call for attention.
    m_attention.Progress(figures.percentValue / 100.0, m_controller.Paused());
}

void CStep5Dlg::ShowProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit)
{
    const QString name = QString::fromUtf8(record.name);
    // The range must be set before the value below, because QProgressBar ignores a value outside
    // its range. Later records of the same file just move the bar.
    if (credit.firstOfFile) {
        SetBarRange(m_fileProgress, credit.fileBarMax);
        m_statusText->setText(name);
    }
    // With a maximum of 0 the range became 0 .. 1, so the finished file needs the value 1 to show
    // a full bar; its position would leave it empty.
    m_fileProgress->setValue(credit.fileBarMax == 0 && credit.fileComplete ? 1 : static_cast<int>(credit.fileBarPos));
    if (credit.fileComplete)
        m_statusText->setText(name + QString::fromUtf8(DownloadProgress::kVerifyingSuffix));
}

void CStep5Dlg::ShowStatus(const std::string& text)
{
    m_statusText->setText(QString::fromStdString(text));
}

void CStep5Dlg::ShowFileBar(uint64_t fileDone, uint64_t fileTotal)
{
    // A total of 0 keeps the old range and empties the bar. Otherwise both figures are in KiB: 1
    // MiB of 5 MiB stands at 1024 of 5120.
    if (fileTotal != 0)
        SetBarRange(m_fileProgress, static_cast<uint32_t>(fileTotal / 1024));
    m_fileProgress->setValue(fileTotal == 0 ? 0 : static_cast<int>(fileDone / 1024));
}

void CStep5Dlg::ShowControls(const DownloadControls& controls)
{
    // One button both pauses and resumes, so its pictures, caption and accessible name have to
    // change together.
    if (controls.resumeLook)
        m_pauseButton->LoadBitmaps(164, 165);
    else
        m_pauseButton->LoadBitmaps(162, 163);
    m_pauseButton->setText(QString::fromUtf8(controls.resumeLook ? "다시 시작" : "일시정지"));
    m_pauseButton->setAccessibleName(m_pauseButton->text());
    m_pauseButton->setVisible(controls.pauseShown);
    m_resetButton->setEnabled(controls.resetEnabled);
    m_exitButton->setEnabled(controls.exitEnabled);
    const int done = controls.done ? 184 : 183;
    // Compared with the bitmap now shown, so repeated calls with the same state neither reload the
    // picture nor repaint the page.
    if (m_donePicture->NormalBitmap() != done) {
        m_donePicture->LoadBitmaps(done, done, done, done);
        update();
    }
}

void CStep5Dlg::Log(const std::string& text)
{
    // The text goes in as an argument and not as the format, so a percent sign in a file name is
    // printed as it stands.
    MainWindow()->Log().Write(1, "%s\n", text.c_str());
}

void CStep5Dlg::LogError(const std::string& text)
{
    // The page has one log, and errors are written to it like other lines.
    Log(text);
}

void CStep5Dlg::TellHold(LocalFailure failure)
{
    // The notification goes out before the box, so it does not depend on the box being answered.
    // TellFailure and TellComplete keep the same order.
    m_attention.Hold(LocalFailureStatus(failure));
    MessageBox::Fail(LocalFailureMessage(failure), this);
}

void CStep5Dlg::TellGaveUp(const std::string& text)
{
    // Raises attention without a message box, unlike TellFailure.
    m_attention.Failed(text);
}

void CStep5Dlg::ShowFolder(const std::string& folder)
{
    // The folder page shows it from now on, and the status line says where the download goes on.
    MainWindow()->m_destPath = folder;
    ShowStatus(kNewPlaceText + folder);
}

void CStep5Dlg::TellFailure(const std::string& text)
{
    m_attention.Failed(text);
    MessageBox::Fail(text, this);
}

void CStep5Dlg::TellComplete(const CompletionNotice& notice)
{
    // What could not be checked, and whether the stick may be pulled now, go below the completion.
    const std::string advice = CompletionAdvice(notice);
    // Without advice the message is the completion line alone; otherwise the advice follows on a
    // new line. Notification and box show the same text.
    const std::string message = advice.empty() ? kDoneMessage : std::string(kDoneMessage) + "\n" + advice;
    m_attention.Complete(message);
    MessageBox::Inform(message, this);
    CSkyrailDlg& main = *MainWindow();
    // Read at the end from the main window, so a box ticked during the download counts. The
    // options are independent: with both set, the close is requested before the shutdown.
    if (main.m_bExitWhenDone)
        Close();
    if (main.m_bShutdownWhenDone)
        platform::ShutdownSystem();
}

void CStep5Dlg::Close()
{
    MainWindow()->CloseNow();
}

void CStep5Dlg::SetTicking(bool on)
{
    if (!on)
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
}

void CStep5Dlg::KeepAwake(bool on)
{
    if (!on)
        m_inhibitor.reset();
    else if (!m_inhibitor)
        m_inhibitor.emplace();
}
