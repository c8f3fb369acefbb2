#include "CStep3Dlg.h"

#include "BitmapButton.h"
#include "CSkyrailDlg.h"
#include "CStep4Dlg.h"
#include "DriveBackend.h"
#include "MapRoom.h"
#include "MessageBox.h"
#include "TextFormat.h"
#include "UiFont.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

namespace {

QString DriveItemText(const RemovableDriveInfo& drive)
{
    return QString::fromStdString(platform::Format("USB 이동식 디스크(%s) / %.2f GBytes", drive.name.c_str(),
                                                   static_cast<double>(platform::Gigabytes<float>(drive.totalBytes))));
}

}  // namespace

CStep3Dlg::CStep3Dlg(CSkyrailDlg* mainWindow) : WizardPage(mainWindow, kPageId, 1015, 152)
{
    m_nextButton = AddButton(1004, "다음", {393, 256}, 180, 182, 181);
    connect(m_nextButton, &BitmapButton::clicked, this, &CStep3Dlg::OnNextClicked);

    m_formatButton = AddButton(1006, "포맷", {632, 104}, 142, 144, 143);
    connect(m_formatButton, &BitmapButton::clicked, this, &CStep3Dlg::OnFormatClicked);

    // Items stay in the order the drives are listed: sorted by text, "sdb10" would come before
    // "sdb2" and an item would no longer name the drive at its position.
    m_driveCombo = new QComboBox(this);
    m_driveCombo->setObjectName(QStringLiteral("1012"));
    m_driveCombo->setEditable(true);
    m_driveCombo->setInsertPolicy(QComboBox::NoInsert);
    m_driveCombo->setFont(UiFont(21)); // the page font, 12 points
    m_driveCombo->setMaxVisibleItems(5);
    m_driveCombo->setAccessibleName(QStringLiteral("USB 저장장치"));
    // Screen readers read the editable text apart from its list.
    m_driveCombo->lineEdit()->setAccessibleName(m_driveCombo->accessibleName());
    m_driveCombo->setGeometry(277, 107, 352, 30);

    m_resetButton = AddResetButton();

    m_pNoticeFont = UiFont(15);
    m_noticeText = AddText(1041, "저장공간", {250, 70, 500, 20}, m_pNoticeFont, Qt::AlignLeft);

    connect(m_driveCombo, &QComboBox::currentIndexChanged, this, &CStep3Dlg::NoteChoice);
    connect(m_driveCombo, &QComboBox::editTextChanged, this, &CStep3Dlg::NoteChoice);
    RefreshDriveList();
    SetTabOrder({m_driveCombo, m_formatButton, m_nextButton, m_resetButton});
    setFocusProxy(m_driveCombo);
}

void CStep3Dlg::RefreshDriveList()
{
    const std::optional<RemovableDriveInfo> chosen = MainWindow()->m_chosenDrive;
    {
        // The list passes through empty and the first item while it is rebuilt; only the
        // choice it ends with is noted.
        const QSignalBlocker quiet(m_driveCombo);
        m_driveCombo->clear();
        m_driveLetters = DriveBackend::Current().Enumerate();
        int selected = m_driveLetters.empty() ? -1 : 0;
        // A drive of unknown identity (no device number) is never taken for another.
        for (size_t i = 0; i < m_driveLetters.size(); ++i) {
            m_driveCombo->addItem(DriveItemText(m_driveLetters[i]));
            if (chosen && chosen->identity.device != 0 && m_driveLetters[i].identity == chosen->identity)
                selected = static_cast<int>(i);
        }
        m_driveCombo->setCurrentIndex(selected);
    }
    NoteChoice();
}

void CStep3Dlg::NoteChoice()
{
    MainWindow()->m_chosenDrive = SelectedDrive();
    ShowSpaceNotice();
}

void CStep3Dlg::ResetPage()
{
    m_nextButton->LoadBitmaps(180, 182, 181);
}

void CStep3Dlg::ShowSpaceNotice()
{
    // Counted as the chosen stick holds it once formatted here, and rounded up: the owner is asked
    // to make that much room.
    const std::optional<RemovableDriveInfo>& drive = MainWindow()->m_chosenDrive;
    const uint64_t room =
        RoomToShow(MainWindow()->m_updateInfo, FormattedAllocationFacts(drive ? drive->totalBytes : 0));
    const auto gigabytes = static_cast<int32_t>((room + (1ull << 30) - 1) >> 30);
    m_noticeText->setText(QString::fromStdString(
        platform::Format("고객님께서 설치하실 맵 데이터는 약 %dGbytes 입니다. 저장될 공간을 확보해 주세요.", gigabytes)));
}

std::optional<RemovableDriveInfo> CStep3Dlg::SelectedDrive() const
{
    const int index = m_driveCombo->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_driveLetters.size())
        return std::nullopt;
    if (m_driveCombo->currentText() != m_driveCombo->itemText(index))
        return std::nullopt;
    return m_driveLetters[static_cast<size_t>(index)];
}

void CStep3Dlg::OnFormatClicked()
{
    // The drive, with the medium it held when listed, is taken before the question: a stick
    // plugged in while the question is open rebuilds the list, and the answer must still format
    // the drive the owner was asked about, or nothing when that medium is gone by then.
    const std::optional<RemovableDriveInfo> drive = SelectedDrive();
    if (!drive)
        return;
    if (!MessageBox::Ask("포맷을 시작하면 선택한 저장장치안의 파일이 모두 삭제되고 FAT32로 변경됩니다.\r\n"
                         "그래도 포맷하시겠습니까?",
                         this))
        return;

    DriveBackend& drives = DriveBackend::Current();
    DriveFormat result = DriveFormat::Failed;
    {
        const WaitCursor waiting;
        result = drives.Format(*drive);
    }
    if (result == DriveFormat::DriveNotFound) {
        MessageBox::Fail("선택한 USB 메모리를 찾을 수 없습니다. 다시 선택해 주세요.", this);
        RefreshDriveList();
        return;
    }
    if (result == DriveFormat::Failed) {
        MessageBox::Fail(drives.FailureText(), this);
        return;
    }
    m_nextButton->LoadBitmaps(145, 147, 146);
    update();
    MessageBox::Inform("포맷이 완료되었습니다.", this);
}

void CStep3Dlg::OnNextClicked()
{
    MainWindow()->ShowPage(CStep4Dlg::kPageId);
}
