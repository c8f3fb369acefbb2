/*
 * Takes the destination folder from the owner and compares the room the map set needs with what is
 * free there. A chosen folder is stored in the main window's m_destPath, and the required-space
 * text, the Download click and the download page read it from there. Too little free space brings
 * a message, while a refusal from RefusalBeforeStart stops the start. FormatGroupedNumber produces
 * the figures both space texts show.
 */
#include "CStep4Dlg.h"

#include "BitmapButton.h"
#include "CSkyrailDlg.h"
#include "CStep5Dlg.h"
#include "FolderChooser.h"
#include "MapRoom.h"
#include "MessageBox.h"
#include "TextFormat.h"
#include "UiFont.h"

#include <QLabel>
#include <QLineEdit>

#include <sys/statvfs.h>

namespace {

QString GigabyteText(double gigabytes)
{
    return QString::fromStdString(FormatGroupedNumber(gigabytes) + " GB");
}

// Free bytes of the file system holding path, the reserve for root included; 0 when unknown.
uint64_t FreeBytes(const std::string& path)
{
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0)
        return 0;
    // f_bfree counts units of f_frsize, not of f_bsize. Widening before the multiplication keeps
    // the product from wrapping where the block count has 32 bits.
    return static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize;
}

}  // namespace

std::string FormatGroupedNumber(double x)
{
    // x must be finite: the text is cut at its decimal point, and "inf" has none.
    const std::string text = platform::Format("%.2f", x);
    const size_t point = text.find('.');
    // The sign stays out of the grouping; counted as a digit, it would turn -123.00 into
    // "-,123.00".
    const size_t sign = text[0] == '-' ? 1 : 0;
    std::string grouped = text.substr(0, sign);
    const std::string digits = text.substr(sign, point - sign);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits is left: for "1234", at i = 1 three
        // remain, giving "1,234". The test i > 0 keeps "123456" from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped + text.substr(point);
}

CStep4Dlg::CStep4Dlg(CSkyrailDlg* mainWindow) : WizardPage(mainWindow, kPageId, 1018, 155)
{
    m_folderEdit = new QLineEdit(this);
    m_folderEdit->setObjectName(QStringLiteral("1008"));
    m_folderEdit->setReadOnly(true);
    m_folderEdit->setFont(UiFont(25)); // the page font, 14 points
    m_folderEdit->setAccessibleName(QStringLiteral("저장 위치"));
    m_folderEdit->setGeometry(277, 110, 352, 35);

    m_browseButton = AddButton(1007, "찾아보기", {632, 110}, 157, 159, 158);
    connect(m_browseButton, &BitmapButton::clicked, this, &CStep4Dlg::OnBrowseClicked);
    m_downloadButton = AddButton(1005, "다운로드", {393, 221}, 177, 179, 178);
    connect(m_downloadButton, &BitmapButton::clicked, this, &CStep4Dlg::OnDownloadClicked);

    m_pBoldFont = UiFont(15, QFont::Bold);
    m_requiredText = AddText(1020, "0 GB", {395, 165, 100, 13}, m_pBoldFont, Qt::AlignLeft);
    m_freeText = AddText(1021, "0 GB", {420, 186, 100, 13}, m_pBoldFont, Qt::AlignLeft);

    m_resetButton = AddResetButton();
    SetTabOrder({m_folderEdit, m_browseButton, m_downloadButton, m_resetButton});
    // Focus given to the page lands on the browse button, as the folder field is read-only.
    setFocusProxy(m_browseButton);
}

void CStep4Dlg::ShowRequiredSpace()
{
    const CSkyrailDlg& main = *MainWindow();
    std::optional<AllocationFacts> facts;
    if (!main.m_destPath.empty())
        facts = AllocationFactsOf(main.m_destPath);
    // Reached with no folder chosen, and also when the facts of the chosen one could not be had.
    // Without a chosen drive the size passed is 0.
    if (!facts)
        facts = FormattedAllocationFacts(main.m_chosenDrive ? main.m_chosenDrive->totalBytes : 0);
    m_requiredText->setText(GigabyteText(platform::Gigabytes<double>(RoomToShow(main.m_updateInfo, *facts))));
}

void CStep4Dlg::FillFromState()
{
    m_folderEdit->setText(QString::fromStdString(MainWindow()->m_destPath));
    ShowRequiredSpace();
}

void CStep4Dlg::ResetPage()
{
    m_folderEdit->clear();
    m_freeText->setText(QStringLiteral("0 MB"));
}

void CStep4Dlg::OnBrowseClicked()
{
    // Cancelling leaves the earlier folder and its figures as they were.
    const std::optional<std::string> folder = FolderChooser::Choose(this);
    if (!folder)
        return;
    // Stored before the checks below, so a folder that draws a message stays chosen;
    // OnDownloadClicked tests it for refusal again.
    MainWindow()->m_destPath = *folder;
    m_folderEdit->setText(QString::fromStdString(*folder));

    const UpdateInfo& info = MainWindow()->m_updateInfo;
    const uint64_t free = FreeBytes(*folder);
    m_freeText->setText(GigabyteText(platform::Gigabytes<float>(free)));
    const uint64_t required = RoomStillToShow(info, *folder);
    m_requiredText->setText(GigabyteText(platform::Gigabytes<float>(required)));
    // No room the owner frees would help such a set: it is told as that, not as room to free.
    if (const std::optional<StartRefusal> refusal = RefusalBeforeStart(info, *folder))
        MessageBox::Fail(refusal->message, this);
    else if (required > free)
        MessageBox::Inform("사용 가능한 디스크 공간이 부족합니다.", this);
}

void CStep4Dlg::OnDownloadClicked()
{
    if (MainWindow()->m_destPath.empty()) {
        MessageBox::Inform("데이터를 저장할 위치를 선택하십시오.", this);
        return;
    }
    // Told now rather than after gigabytes, when the file system refuses the large file or is
    // found full however much room the owner frees.
    if (const std::optional<StartRefusal> refusal =
            RefusalBeforeStart(MainWindow()->m_updateInfo, MainWindow()->m_destPath)) {
        MessageBox::Fail(refusal->message, this);
        return;
    }
    // m_destPath is not empty from here on, and StartDownload reads it from the main window.
    MainWindow()->ShowPage(CStep5Dlg::kPageId);
    MainWindow()->m_pStep5->StartDownload();
}
