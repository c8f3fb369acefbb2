/*
 * Exercises the drive page against a scripted set of drives: the room notice, the list, the format
 * with its messages, and the choice kept while the list is rebuilt. A test fills drives.drives,
 * opens the page, queues an answer and presses Format, then compares the recorded format calls
 * with the messages shown. The page works on the list it last read, so a later change to
 * drives.drives needs a refresh or a volume signal before the page shows it.
 */
#include "WizardFixture.h"

#include "BitmapButton.h"
#include "CStep3Dlg.h"
#include "TestManifests.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <sys/sysmacros.h>

namespace {

const std::string kQuestion =
    "포맷을 시작하면 선택한 저장장치안의 파일이 모두 삭제되고 FAT32로 변경됩니다.\r\n그래도 포맷하시겠습니까?";

class DrivePageTest : public WizardTest {
protected:
    // Goes straight to the page without a vehicle lookup, so a test that needs a manifest loads it
    // itself. Drives set before this call are in the list at once; later ones need
    // RefreshDriveList.
    CStep3Dlg& OpenOnDrivePage()
    {
        Open();
        window->ShowPage(CStep3Dlg::kPageId);
        return *window->m_pStep3;
    }

    // The question is answered and the format finished when this returns, so an answer has to be
    // queued beforehand and the results can be checked on the next line.
    void PressFormat() { Click(Find<QWidget>(CStep3Dlg::kPageId, 1006)); }
};

// Answers the format question after a stick was plugged in while it was open.
class PlugInWhileAsking final : public MessagePresenter {
public:
    PlugInWhileAsking(CStep3Dlg& page, FakeDrives& drives) : m_page(page), m_drives(drives)
    {
        MessageBox::SetPresenter(this);
    }
    ~PlugInWhileAsking() override { MessageBox::SetPresenter(nullptr); }

    // Runs while the page is still waiting inside its format handler. The new stick goes to the
    // front, so each earlier drive moves down one place: sdc1 goes from index 1 to 2, and index 1
    // now means sdb1. Boxes without Yes and No, such as the completion notice, are acknowledged
    // without plugging in a second stick.
    MessageAnswer Present(const MessageRequest& request) override
    {
        if (request.buttons != MessageButtons::YesNo)
            return MessageAnswer::Ok;
        m_drives.drives.insert(m_drives.drives.begin(), {"sda1", "/dev/sda1", 1ull << 30});
        m_page.RefreshDriveList();
        return MessageAnswer::Yes;
    }

private:
    CStep3Dlg& m_page;
    FakeDrives& m_drives;
};

// The notice tells the room the map takes on the chosen stick as this program would format it,
// with the end's 256 MiB of scratch data, in whole gigabytes rounded up: the owner is asked to
// make that much room. Forty thousand files of 1 KiB (40 MB) take 1.22 GiB of 32 KiB clusters on
// a stick of 64 GiB, 0.15 GiB of 4 KiB ones on a stick of 1 GiB. Without a stick the largest
// cluster counts. Another stick chosen is counted anew.
TEST_F(DrivePageTest, TheSpaceNoticeCountsTheRoomOnTheChosenStickInWholeGigabytesRoundedUp)
{
    const std::string small = ManifestOfFiles(400, 100, 1024, "F%05u.BIN");
    // With the 0.25 GiB of scratch data the small files come to about 1.47 GiB in 32 KiB clusters,
    // told as 2, and to about 0.40 GiB in 4 KiB clusters, told as 1. Ten GiB less a byte fills 10
    // GiB of clusters, and 10.25 is told as 11. An empty set still needs the scratch data, hence
    // 1.
    const struct {
        const char* what;
        std::string manifest;
        std::vector<uint64_t> sticks; // the first one is chosen
        const char* gigabytes;
    } cases[] = {
        {"40 MB of small files on a stick of 64 GiB", small, {64ull << 30}, "2"},
        {"on one of 1 GiB", small, {1ull << 30}, "1"},
        {"on none", small, {}, "2"},
        {"one file of 10 GiB less a byte", ManifestOfOneFile(10737418239ull), {}, "11"},
        {"nothing", R"({"Version":"v","TotalSize":0,"FileCount":0})", {}, "1"},
    };
    CStep3Dlg& page = OpenOnDrivePage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drives.drives.clear();
        for (const uint64_t bytes : c.sticks)
            drives.drives.push_back({"sdb1", "/dev/sdb1", bytes, {makedev(8, 17), 1, ""}});
        page.RefreshDriveList();
        ASSERT_EQ(window->m_updateInfo.LoadManifestText(c.manifest), 0);
        page.ShowSpaceNotice();
        EXPECT_EQ(page.m_noticeText->text().toStdString(),
                  std::string("고객님께서 설치하실 맵 데이터는 약 ") + c.gigabytes
                      + "Gbytes 입니다. 저장될 공간을 확보해 주세요.");
    }
    drives.drives = {{"sdb1", "/dev/sdb1", 64ull << 30, {makedev(8, 17), 1, ""}},
                     {"sdc1", "/dev/sdc1", 1ull << 30, {makedev(8, 33), 2, ""}}};
    page.RefreshDriveList();
    ASSERT_EQ(window->m_updateInfo.LoadManifestText(small), 0);
    page.ShowSpaceNotice();
    EXPECT_NE(page.m_noticeText->text().indexOf("약 2Gbytes"), -1) << page.m_noticeText->text().toStdString();
    // The notice has to follow the choice by itself; ShowSpaceNotice is not called again here.
    page.m_driveCombo->setCurrentIndex(1);
    EXPECT_NE(page.m_noticeText->text().indexOf("약 1Gbytes"), -1) << page.m_noticeText->text().toStdString();
}

// Sorted as text, sdb10 would come before sdb2. The first size is 15,938,355,200 / 2^30 =
// 14.84375, shown as 14.84, and a drive of size 0 is still listed and can be formatted.
TEST_F(DrivePageTest, DrivesAreListedInKernelOrderAndTheThirdItemFormatsTheThirdDrive)
{
    drives.drives = {{"sdb1", "/dev/sdb1", 15938355200ull},
                     {"sdb2", "/dev/sdb2", 1ull << 30},
                     {"sdb10", "/dev/sdb10", 0}};
    CStep3Dlg& page = OpenOnDrivePage();
    QComboBox* list = page.m_driveCombo;
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), "USB 이동식 디스크(sdb1) / 14.84 GBytes");
    EXPECT_EQ(list->itemText(1), "USB 이동식 디스크(sdb2) / 1.00 GBytes");
    EXPECT_EQ(list->itemText(2), "USB 이동식 디스크(sdb10) / 0.00 GBytes");
    // The names run parallel to the list's items, so an item's index finds its drive.
    EXPECT_EQ(Names(page.m_driveLetters), (std::vector<std::string> {"sdb1", "sdb2", "sdb10"}));
    EXPECT_EQ(list->currentIndex(), 0);

    list->setCurrentIndex(2);
    messages.AnswerNext(MessageAnswer::Yes);
    PressFormat();
    EXPECT_EQ(drives.formatted, std::vector<std::string> {"sdb10"});
    ASSERT_EQ(messages.Texts(), (std::vector<std::string> {kQuestion, "포맷이 완료되었습니다."}));
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Question);
    EXPECT_EQ(messages.Shown()[1].icon, MessageIcon::Information);
    EXPECT_EQ(page.m_nextButton->NormalBitmap(), 145);
    EXPECT_EQ(page.m_nextButton->PressedBitmap(), 147);
    EXPECT_EQ(page.m_nextButton->FocusedBitmap(), 146);
}

// The first press has no queued answer and counts as No, so the backend is not called. The second
// reaches it and fails: formatted records attempts, not successes, and therefore holds sdb1.
TEST_F(DrivePageTest, NoFailedOrRefusedFormatChangesThePage)
{
    drives.drives = {{"sdb1", "/dev/sdb1", 8ull << 30}};
    CStep3Dlg& page = OpenOnDrivePage();

    PressFormat(); // answered No
    EXPECT_TRUE(drives.formatted.empty());

    drives.outcome = DriveFormat::Failed;
    messages.AnswerNext(MessageAnswer::Yes);
    PressFormat();
    EXPECT_EQ(drives.formatted, std::vector<std::string> {"sdb1"});
    EXPECT_EQ(messages.Texts().back(), "Failed to lock device\n");
    EXPECT_EQ(messages.Shown().back().icon, MessageIcon::Error);
    EXPECT_EQ(page.m_nextButton->NormalBitmap(), 180);
}

TEST_F(DrivePageTest, WithoutASelectedDriveFormatDoesNothing)
{
    CStep3Dlg& page = OpenOnDrivePage();
    PressFormat(); // no drive at all
    drives.drives = {{"sdb1", "/dev/sdb1", 8ull << 30}};
    page.RefreshDriveList();
    // Typing without Return leaves a Qt combo box's current index where it was, so the index alone
    // would still point to sdb1.
    QTest::keyClicks(page.m_driveCombo->lineEdit(), "sdb9");
    PressFormat(); // a name typed over the item selects nothing
    // Not even the question is asked when no drive is selected.
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_TRUE(drives.formatted.empty());
}

TEST_F(DrivePageTest, AStickPluggedInDuringTheQuestionDoesNotChangeWhichDriveIsFormatted)
{
    drives.drives = {{"sdb1", "/dev/sdb1", 8ull << 30}, {"sdc1", "/dev/sdc1", 16ull << 30}};
    CStep3Dlg& page = OpenOnDrivePage();
    page.m_driveCombo->setCurrentIndex(1);
    PlugInWhileAsking answer(page, drives);
    PressFormat();
    EXPECT_EQ(drives.formatted, std::vector<std::string> {"sdc1"});
    // Shows that the list really was rebuilt during the question; without that the check above
    // would prove nothing.
    EXPECT_EQ(page.m_driveLetters.front().name, "sda1");
}

// Minor numbers follow the kernel's sixteen per SCSI disk: sda1 is 1, sdb1 is 16 + 1 = 17 and sdc1
// is 32 + 1 = 33. The disk sequence tells apart two media that had the same name and device number
// in turn.
RemovableDriveInfo Stick(const std::string& name, unsigned minor, uint64_t diskSequence)
{
    return {name, "/dev/" + name, 8ull << 30, {makedev(8, minor), diskSequence, ""}};
}

// The owner chose the second stick; a format of it, the events that follow and a third stick
// plugged in rebuild the list, and the choice stays on that stick until another medium takes
// its name.
TEST_F(DrivePageTest, TheChosenStickStaysChosenThroughEveryRebuildOfTheList)
{
    drives.drives = {Stick("sdb1", 17, 7), Stick("sdc1", 33, 9)};
    CStep3Dlg& page = OpenOnDrivePage();
    page.m_driveCombo->setCurrentIndex(1);
    messages.AnswerNext(MessageAnswer::Yes);
    PressFormat();
    ASSERT_EQ(drives.formatted, std::vector<std::string> {"sdc1"});
    // The format is given the identity as well as the name, so that a swapped medium can be
    // noticed.
    EXPECT_EQ(drives.formattedIdentities, std::vector<DriveIdentity> {Stick("sdc1", 33, 9).identity});

    // Each step starts from the choice the one before left. In the last, sdc1 keeps its name and
    // device number but its sequence goes from 9 to 13, so it counts as another medium and the
    // choice falls back to the first item.
    const struct {
        const char* scene;
        std::vector<RemovableDriveInfo> present;
        int chosen;
    } steps[] = {
        {"the events after the format", {Stick("sdb1", 17, 7), Stick("sdc1", 33, 9)}, 1},
        {"a stick plugged in ahead of it", {Stick("sda1", 1, 12), Stick("sdb1", 17, 7), Stick("sdc1", 33, 9)}, 2},
        {"another medium under its name", {Stick("sda1", 1, 12), Stick("sdb1", 17, 7), Stick("sdc1", 33, 13)}, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.scene);
        drives.drives = step.present;
        // Taken before the signal, as the rebuild comes later from the event loop, which qWaitFor
        // keeps running.
        const int before = drives.enumerations;
        SignalVolumes(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return drives.enumerations > before; }, 30000));
        EXPECT_EQ(page.m_driveCombo->currentIndex(), step.chosen);
    }
}

TEST_F(DrivePageTest, AStickGoneOrSwappedByTheTimeOfTheFormatIsToldAndTheListRebuilt)
{
    drives.drives = {Stick("sdb1", 17, 7)};
    CStep3Dlg& page = OpenOnDrivePage();
    // The stick vanishes without a refresh, so the page still offers sdb1 and passes on its old
    // identity.
    drives.drives = {};
    drives.outcome = DriveFormat::DriveNotFound;
    const int before = drives.enumerations;
    messages.AnswerNext(MessageAnswer::Yes);
    PressFormat();
    EXPECT_EQ(drives.formattedIdentities, std::vector<DriveIdentity> {Stick("sdb1", 17, 7).identity});
    ASSERT_EQ(messages.Texts(), (std::vector<std::string> {kQuestion, "선택한 USB 메모리를 찾을 수 없습니다. 다시 선택해 주세요."}));
    EXPECT_EQ(messages.Shown()[1].icon, MessageIcon::Error);
    EXPECT_EQ(drives.enumerations, before + 1);
    EXPECT_EQ(page.m_driveCombo->count(), 0);
    EXPECT_EQ(page.m_nextButton->NormalBitmap(), 180);
}

TEST_F(DrivePageTest, NextGoesToTheFolderPageWithTheWholeSize)
{
    CStep3Dlg& page = OpenOnDrivePage();
    // About 1,234.497 GiB; with 0.25 added it is 1,234.747, shown as 1,234.75. The value is far
    // beyond 32 bits, so a narrowed size would show up here.
    window->m_updateInfo.TotalSize = 1325531233567ull; // 1,234.5 GiB
    Click(page.m_nextButton);
    EXPECT_EQ(ShownPage(), 133);
    // With the end's scratch data, 0.25 GiB.
    EXPECT_EQ(Find<QLabel>(133, 1020)->text(), "1,234.75 GB");
}

}  // namespace
