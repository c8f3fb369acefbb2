#include "CSkyrailDlg.h"

#include "Artwork.h"
#include "BitmapButton.h"
#include "CStep1Dlg.h"
#include "CStep2Dlg.h"
#include "CStep3Dlg.h"
#include "CStep4Dlg.h"
#include "CStep5Dlg.h"
#include "DataFolder.h"
#include "KeyFilter.h"
#include "Picture.h"
#include "ServiceRequests.h"
#include "WebView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QWindow>

#include <algorithm>
#include <iterator>

namespace {

constexpr int kDriveRefreshDelayMs = 300;

}  // namespace

CSkyrailDlg::CSkyrailDlg(std::string baseUrl, ActivityLog& log, std::unique_ptr<VolumeEvents> volumeEvents)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint),
      m_baseUrl(std::move(baseUrl)),
      m_log(log),
      m_volumeEvents(std::move(volumeEvents))
{
    setObjectName(QStringLiteral("102"));
    setWindowTitle(QStringLiteral("TOVEK MAP Update"));
    // What the window shows at once (title strip, close button, page 1) is drawn on worker threads
    // while the embedded browser loads its pages; the later pages' pictures are drawn when they
    // show. The browser's engine is started first: it changes the environment as it starts, which
    // the drawing threads read.
    platform::StartWebEngine();
    Artwork::Prepare({148, 149, 153, 139});
    OnInitDialog();
    KeyFilter::Guard(this);
    WatchVolumes();
}

CSkyrailDlg::~CSkyrailDlg()
{
    // The pages go first, while the record and the settings they use still exist: the download
    // page stops its worker, which reads the manifest until it ends.
    for (const auto& [id, page] : m_pages)
        delete page;
}

void CSkyrailDlg::OnInitDialog()
{
    // 1. The program icon is the application's (platform::IntegrateWithDesktop).

    // 2. The settings file in the data folder, and the vehicle number and the options from it:
    //    the pages show them from the start.
    m_pSettings = std::make_unique<SettingsFile>(platform::EnsureDataFolder() + "/" + SettingsFile::kFileName);
    int32_t exitProgram = 0;
    int32_t exitSystem = 0;
    m_pSettings->ReadAll(m_strVin, exitProgram, exitSystem);
    m_bExitWhenDone = exitProgram == 1;
    m_bShutdownWhenDone = exitSystem == 1;

    // 3. The window's size, colours and the title strips.
    setFixedSize(800, 500);
    setPalette(ArtworkPalette());
    m_titleImage = new Picture(148, this);
    m_titleImage->setObjectName(QStringLiteral("1013"));
    m_titleImage->setGeometry(0, 0, 800, kTitleHeight);
    m_altTitleImage = new Picture(187, this);
    m_altTitleImage->setObjectName(QStringLiteral("1015"));
    m_altTitleImage->setGeometry(0, 100, 800, kTitleHeight);
    m_altTitleImage->hide();

    // 4. The banner, without scroll bars.
    m_bannerView = new WebView(this);
    m_bannerView->setObjectName(QStringLiteral("1000"));
    m_bannerView->Navigate2(ServiceRequests::BannerPage(m_baseUrl));
    m_bannerView->setGeometry(0, 35, 800, 100);
    m_bannerView->ShowScrollBars(false);
    m_bannerView->show();

    // 5. The notice, with its scroll bars as the page wants them.
    m_noticeView = new WebView(this);
    m_noticeView->setObjectName(QStringLiteral("1001"));
    m_noticeView->Navigate2(ServiceRequests::NoticePage(m_baseUrl));
    m_noticeView->setGeometry(0, 465, 800, 35);

    // 6. The close button.
    m_closeButton = new BitmapButton(QStringLiteral("X"), this);
    m_closeButton->setObjectName(QStringLiteral("1014"));
    m_closeButton->LoadBitmaps(149, 151, 150);
    m_closeButton->setGeometry(770, 5, 25, 25);
    m_closeButton->SizeToContent();
    m_closeButton->installEventFilter(this);
    connect(m_closeButton, &BitmapButton::clicked, this, &CSkyrailDlg::OnCloseClicked);

    // 7. The five pages, stacked in one place.
    m_pStep1 = new CStep1Dlg(this);
    m_pStep2 = new CStep2Dlg(this);
    m_pStep3 = new CStep3Dlg(this);
    m_pStep4 = new CStep4Dlg(this);
    m_pStep5 = new CStep5Dlg(this);
    for (QWidget* page : std::initializer_list<QWidget*> {m_pStep1, m_pStep2, m_pStep3, m_pStep4, m_pStep5}) {
        m_pages[page->objectName().toInt()] = page;
        page->setGeometry(WizardPage::kPlace);
    }

    // 8. Page 1, its field showing the stored vehicle number.
    ShowPage(kFirstPage);

    // 9. Centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void CSkyrailDlg::ShowPage(int id)
{
    for (const auto& [pageId, page] : m_pages) {
        if (pageId != id) {
            page->hide();
            continue;
        }
        static_cast<WizardPage*>(page)->FillFromState();
        page->show();
        page->setFocus();
    }
}

void CSkyrailDlg::ResetWizard()
{
    m_destPath.clear();
    for (const auto& [id, page] : m_pages)
        static_cast<WizardPage*>(page)->ResetPage();
    ShowPage(kFirstPage);
}

void CSkyrailDlg::SaveSettings()
{
    m_pSettings->WriteAll(m_strVin, m_bExitWhenDone ? 1 : 0, m_bShutdownWhenDone ? 1 : 0);
}

void CSkyrailDlg::OnCloseClicked()
{
    if (m_askingToClose)
        return;
    // The settings are saved before the question, so they are kept even when the owner stays;
    // the vehicle number is the one in page 1's field now.
    m_pStep1->UpdateData(true);
    SaveSettings();
    m_askingToClose = true;
    const bool closeNow = m_pStep5->ConfirmExit();
    m_askingToClose = false;
    if (closeNow)
        CloseNow();
}

void CSkyrailDlg::CloseNow()
{
    m_closeApproved = true;
    QMetaObject::invokeMethod(this, &QDialog::close, Qt::QueuedConnection);
}

void CSkyrailDlg::closeEvent(QCloseEvent* event)
{
    if (m_closeApproved) {
        QDialog::closeEvent(event);
        return;
    }
    // The question is asked once this event is over: Qt takes a second close that arrives while
    // the first one's event is still being handled for granted, and closes at once.
    event->ignore();
    QMetaObject::invokeMethod(this, &CSkyrailDlg::OnCloseClicked, Qt::QueuedConnection);
}

bool CSkyrailDlg::focusNextPrevChild(bool next)
{
    std::vector<QWidget*> stops {m_closeButton};
    for (const auto& [id, page] : m_pages) {
        if (page->isVisibleTo(this))
            std::ranges::copy(static_cast<WizardPage*>(page)->TabOrder(), std::back_inserter(stops));
    }
    std::erase_if(stops, [](const QWidget* stop) { return !stop->isVisible() || !stop->isEnabled(); });
    if (stops.empty())
        return false;
    // The focus may sit inside a stop, as in the line edit of the drive list.
    const QWidget* focused = focusWidget();
    const auto at = std::ranges::find_if(
        stops, [focused](const QWidget* stop) { return stop == focused || stop->isAncestorOf(focused); });
    const auto count = static_cast<std::ptrdiff_t>(stops.size());
    std::ptrdiff_t index = at == stops.end() ? (next ? -1 : count) : at - stops.begin();
    index = (index + (next ? 1 : count - 1)) % count;
    stops[static_cast<size_t>(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void CSkyrailDlg::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && at.x() >= 0 && at.x() < 800 && at.y() >= 0 && at.y() < kTitleHeight)
        StartWindowMove();
    QDialog::mousePressEvent(event);
}

void CSkyrailDlg::StartWindowMove()
{
    if (QWindow* window = windowHandle())
        window->startSystemMove();
}

bool CSkyrailDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_closeButton) {
        if (event->type() == QEvent::Enter)
            SetCloseHover(true);
        else if (event->type() == QEvent::Leave)
            SetCloseHover(false);
    }
    return QDialog::eventFilter(watched, event);
}

void CSkyrailDlg::SetCloseHover(bool hover)
{
    if (hover)
        m_closeButton->LoadBitmaps(150, 151, 0);
    else
        m_closeButton->LoadBitmaps(149, 151, 150);
    m_closeHover = hover ? 1 : 0;
}

void CSkyrailDlg::WatchVolumes()
{
    if (!m_volumeEvents)
        m_volumeEvents = VolumeEvents::FromUdev();
    m_driveRefresh.setSingleShot(true);
    m_driveRefresh.setInterval(kDriveRefreshDelayMs);
    connect(&m_driveRefresh, &QTimer::timeout, this, [this] {
        m_pStep3->RefreshDriveList();
        m_pStep5->OnVolumesChanged();
    });
    if (m_volumeEvents->FileDescriptor() < 0)
        return;
    m_volumeNotifier = new QSocketNotifier(m_volumeEvents->FileDescriptor(), QSocketNotifier::Read, this);
    connect(m_volumeNotifier, &QSocketNotifier::activated, this, &CSkyrailDlg::OnVolumesReady);
}

void CSkyrailDlg::OnVolumesReady()
{
    if (m_volumeEvents->DispatchPending() > 0)
        m_driveRefresh.start();
}
