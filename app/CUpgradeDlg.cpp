#include "CUpgradeDlg.h"

#include "CSkyrailApp.h"
#include "DataFolder.h"
#include "DesktopOpener.h"
#include "HttpClient.h"
#include "KeyFilter.h"
#include "MessageBox.h"
#include "ServiceRequests.h"
#include "TextFormat.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

namespace {

// The layout is drawn in dialog units of the 8-point "MS Shell Dlg" font, which at 96 DPI are
// 6/4 pixel across and 13/8 pixel down, rounded to the nearest pixel.
QRect DialogUnits(int x, int y, int width, int height)
{
    const auto across = [](int units) { return (units * 6 + 2) / 4; };
    const auto down = [](int units) { return (units * 13 + 4) / 8; };
    return {across(x), down(y), across(width), down(height)};
}

// The name comes from the service's reply and becomes a path in the data folder: anything but a
// plain file name could put the installer somewhere else.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".."
           && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

bool IsHttps(const std::string& url)
{
    return QUrl(QString::fromStdString(url)).scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
}

std::string FailureText(const std::string& url, int32_t result)
{
    return platform::FormatAtMost(1023, "업데이트 파일 다운로드에 실패했습니다. : %s, %d", url.c_str(), result);
}

}  // namespace

CUpgradeDlg::CUpgradeDlg(const LauncherInfo& launcher, const std::string& serviceUrl, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      m_pCancelEvent(std::make_unique<AutoResetEvent>())
{
    QFont font;
    font.setFamilies({"Malgun Gothic", "NanumGothic", "Noto Sans CJK KR"});
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(DialogUnits(0, 0, 309, 60).size());

    m_cancelButton = new QPushButton(QString::fromUtf8("취소"), this);
    m_cancelButton->setObjectName("2");
    m_cancelButton->setGeometry(DialogUnits(252, 39, 50, 14));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &CUpgradeDlg::reject);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName("1038");
    m_progress->setGeometry(DialogUnits(7, 21, 295, 12));
    m_progress->setTextVisible(false);
    m_progress->setValue(0);

    m_label = new QLabel(this);
    m_label->setObjectName("1042");
    // As wide as the bar rather than 162 units: the Korean fonts here run wider than the Windows
    // dialog font, and the narrower label would cut off the end of its text.
    m_label->setGeometry(DialogUnits(7, 7, 295, 8));
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    KeyFilter::Guard(this);

    setWindowTitle(QString::fromUtf8(CSkyrailApp::kTitle));
    m_label->setText(QString::fromUtf8(std::string(CSkyrailApp::kTitle) + " 프로그램 업그레이드 중입니다."));
    m_installerUrl = ServiceRequests::InstallerUrl(launcher);
    if (!IsPlainFileName(launcher.file_name))
        m_refusal = kUnsafeFileName;
    else if (IsHttps(serviceUrl) && !IsHttps(m_installerUrl))
        m_refusal = kInsecureInstaller;
    else
        m_installerPath = platform::EnsureDataFolder() + "/" + launcher.file_name;
}

CUpgradeDlg::~CUpgradeDlg()
{
    StopDownload();
}

void CUpgradeDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_bStarted) {
        m_bStarted = true;
        OnInitDialog();
    }
}

void CUpgradeDlg::OnInitDialog()
{
    if (m_refusal != 0) {
        const std::string text = FailureText(m_installerUrl, m_refusal);
        PostToDialog([text](CUpgradeDlg& dialog) { dialog.OnDownloadError(text); });
        return;
    }
    m_pDownloadThread = std::make_unique<std::thread>(&CUpgradeDlg::DownloadThread, this);
}

void CUpgradeDlg::DownloadThread()
{
    HttpClient client;
    ProgressTarget target;
    target.receiver = this;
    target.cancelEvent = m_pCancelEvent.get();
    m_downloadResult = client.DownloadFileInet(m_installerUrl, m_installerPath, &target);
    if (m_downloadResult != 0) {
        const std::string text = FailureText(m_installerUrl, m_downloadResult);
        PostToDialog([text](CUpgradeDlg& dialog) { dialog.OnDownloadError(text); });
    }
}

void CUpgradeDlg::PostToDialog(std::function<void(CUpgradeDlg&)> call)
{
    // The call goes through the application, so that it finds out for itself whether the
    // dialog is still there when its turn comes.
    QMetaObject::invokeMethod(
        qApp,
        [dialog = QPointer<CUpgradeDlg>(this), call = std::move(call)] {
            if (dialog)
                call(*dialog);
        },
        Qt::QueuedConnection);
}

void CUpgradeDlg::PostProgress(std::unique_ptr<ProgressRecord> record)
{
    PostToDialog([total = record->total, count = record->count](CUpgradeDlg& dialog) {
        dialog.OnProgress(total, count);
    });
}

void CUpgradeDlg::SendProgress(std::unique_ptr<ProgressRecord> record)
{
    // The installer transfer only posts. Waiting for the dialog here could never end while the
    // dialog waits for this thread on cancel.
    PostProgress(std::move(record));
}

void CUpgradeDlg::OnProgress(uint32_t total, uint32_t count)
{
    if (m_bClosing)
        return;
    if (m_receivedBytes == 0)
        m_progress->setRange(0, static_cast<int>(total / 1024));
    m_receivedBytes += count;
    m_progress->setValue(static_cast<int>(m_receivedBytes / 1024));
    if (m_receivedBytes != total)
        return;
    // The transfer closes the file before its thread ends; only a transfer that ended well has
    // left a whole installer. Otherwise its failure text is already on its way.
    m_pDownloadThread->join();
    if (m_downloadResult != 0)
        return;
    DesktopOpener::Open(m_installerPath);
    reject();
}

void CUpgradeDlg::OnDownloadError(const std::string& text)
{
    if (m_bClosing)
        return;
    MessageBox::Fail(text, this);
    reject();
}

void CUpgradeDlg::reject()
{
    StopDownload();
    QDialog::reject();
}

void CUpgradeDlg::StopDownload()
{
    m_bClosing = true;
    if (m_pDownloadThread && m_pDownloadThread->joinable()) {
        m_pCancelEvent->Set();
        m_pDownloadThread->join();
    }
}
