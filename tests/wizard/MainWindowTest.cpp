#include "WizardFixture.h"

#include "BitmapButton.h"
#include "BitmapCheckBox.h"
#include "CStep1Dlg.h"
#include "CStep2Dlg.h"
#include "CStep3Dlg.h"
#include "CStep4Dlg.h"
#include "CStep5Dlg.h"
#include "WebView.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>

namespace {

// Every control of the window, where the owner sees it: the frame's own in window coordinates,
// the pages' in page coordinates (a page sits at 0,135).
struct Placement {
    int page; // 0: a control of the frame itself
    // The control's object name as a number. It is not unique: 1015 is both a frame control and
    // one on page 132, and 1034 is on three pages, so a control is identified by page and id
    // together.
    int id;
    QRect place;
};

// The strips and pages fill the window's height: 35 + 100 puts the pages at 135, and 135 + 330
// puts the bottom strip at 465, whose 35 pixels end at 500. Control 1015 overlaps the lower part
// of 1000, from 100 to 135, and must start hidden.
const Placement kLayout[] = {
    {0, 1013, {0, 0, 800, 35}},
    {0, 1015, {0, 100, 800, 35}},
    {0, 1000, {0, 35, 800, 100}},
    {0, 1001, {0, 465, 800, 35}},
    {0, 1014, {770, 5, 25, 25}},
    {0, 130, {0, 135, 800, 330}},
    {0, 131, {0, 135, 800, 330}},
    {0, 132, {0, 135, 800, 330}},
    {0, 133, {0, 135, 800, 330}},
    {0, 134, {0, 135, 800, 330}},
    {130, 1016, {0, 0, 800, 330}},
    {130, 1010, {393, 121, 200, 30}},
    {130, 1002, {393, 162, 200, 41}},
    {131, 1017, {0, 0, 800, 330}},
    {131, 1003, {393, 228, 200, 41}},
    {131, 1022, {277, 159, 440, 20}},
    {131, 1023, {277, 135, 440, 20}},
    {131, 1034, {752, 272, 35, 49}},
    {132, 1015, {0, 0, 800, 330}},
    // The list's height is that of its field; the drop-down opens below it.
    {132, 1012, {277, 107, 352, 30}},
    {132, 1006, {632, 104, 85, 35}},
    {132, 1004, {393, 256, 200, 41}},
    {132, 1034, {752, 272, 35, 49}},
    {132, 1041, {250, 70, 500, 20}},
    {133, 1018, {0, 0, 800, 330}},
    {133, 1008, {277, 110, 352, 35}},
    {133, 1007, {632, 110, 85, 35}},
    {133, 1005, {393, 221, 200, 41}},
    {133, 1020, {395, 165, 100, 13}},
    {133, 1021, {420, 186, 100, 13}},
    {133, 1034, {752, 272, 35, 49}},
    {134, 1019, {0, 0, 800, 330}},
    {134, 1030, {277, 232, 15, 15}},
    {134, 1031, {545, 232, 15, 15}},
};

using MainWindowTest = WizardTest;

TEST_F(MainWindowTest, EveryControlStandsWhereTheLayoutPutsIt)
{
    Open();
    EXPECT_EQ(window->size(), QSize(800, 500));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    for (const Placement& p : kLayout) {
        SCOPED_TRACE(std::to_string(p.page) + "/" + std::to_string(p.id));
        const QWidget* parent = p.page ? Page(p.page) : window.get();
        // The frame's own controls are sought among direct children, since a recursive search for
        // 1015 could also find the one on page 132.
        const auto* control =
            parent->findChild<QWidget*>(QString::number(p.id), p.page ? Qt::FindChildrenRecursively
                                                                       : Qt::FindDirectChildrenOnly);
        // Ends the test at a missing control, because the next line dereferences it.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), p.place);
    }
    EXPECT_FALSE(window->findChild<QWidget*>("1015", Qt::FindDirectChildrenOnly)->isVisible());
}

TEST_F(MainWindowTest, StartsOnPageOneWithTheSettingsAndTheServicePages)
{
    std::filesystem::create_directories(home.DataFolder());
    // The two options get opposite values, so that a mix-up of their keys fails the checks below.
    WriteFile(home.DataFolder() + "/tovek.ini", "[TOVEK]\nVIN=B765432XYZ\nExitProgram=1\nExitSystem=0\n");
    Open();
    EXPECT_EQ(ShownPage(), 130);
    // The stored number has ten characters, and the field must show just the first seven of them.
    EXPECT_EQ(Find<QLineEdit>(130, 1010)->text(), "B765432");
    EXPECT_TRUE(window->m_pStep5->m_exitWhenDone->isChecked());
    EXPECT_FALSE(window->m_pStep5->m_shutdownWhenDone->isChecked());
    // Both pages really load from the service the window was given.
    const auto requested = [&](const std::string& path) {
        // The list is fetched anew on every call, so a wait that polls this sees requests arriving
        // meanwhile. The target must match as a whole, so a path with a query added would not
        // count.
        for (const auto& request : demo.Requests())
            if (request.target == path)
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return requested("/BannerView.do") && requested("/NoticeView.do"); }, 30000));
    for (const char* id : {"1000", "1001"}) {
        auto* view = window->findChild<WebView*>(id);
        // A request seen by the service does not yet mean that the view reports its address, so
        // this is waited for separately before the addresses are compared.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view->url().isEmpty(); }, 30000)) << id;
    }
    EXPECT_EQ(window->findChild<WebView*>("1000")->url().toString().toStdString(), demo.BaseUrl() + "/BannerView.do");
    EXPECT_EQ(window->findChild<WebView*>("1001")->url().toString().toStdString(), demo.BaseUrl() + "/NoticeView.do");
}

TEST_F(MainWindowTest, WithoutSettingsTheFieldAndBothOptionsStartEmpty)
{
    Open();
    EXPECT_EQ(Find<QLineEdit>(130, 1010)->text(), "");
    EXPECT_FALSE(window->m_pStep5->m_exitWhenDone->isChecked());
    EXPECT_FALSE(window->m_pStep5->m_shutdownWhenDone->isChecked());
}

TEST_F(MainWindowTest, EnterAndEscapeDoNothingOnAnyPage)
{
    Open();
    LookUp("A123456");
    ASSERT_EQ(ShownPage(), 131);
    // Counted after the lookup, whose own requests must not be taken for ones a key caused.
    const size_t requests = demo.Requests().size();
    for (const int page : {130, 131, 132, 133, 134}) {
        window->ShowPage(page);
        // In the vehicle number field Return presses 확인 (tested on its own); here the button
        // itself has the focus, and Return on it presses nothing.
        if (page == 130)
            Find<QWidget>(130, 1002)->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            SCOPED_TRACE(std::to_string(page) + " key " + std::to_string(key));
            QWidget* focused = QApplication::focusWidget();
            // The key goes first to the focused control, as from a real keyboard, then straight to
            // the window, so that neither path may close it or turn the page. Without a focused
            // control both go to the window.
            QTest::keyClick(focused ? focused : window.get(), key);
            QTest::keyClick(window.get(), key);
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(ShownPage(), page);
        }
    }
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_EQ(demo.Requests().size(), requests);
}

TEST_F(MainWindowTest, AMessageBoxStillClosesWithEnter)
{
    Open();
    MessageBox::SetPresenter(nullptr); // the real box
    bool closedByEnter = false;
    // Queued before the box opens, because Fail() returns once the box is closed: the timer fires
    // in the box's own event loop.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, Qt::Key_Return);
        closedByEnter = !box->isVisible();
        // If Enter had no effect the box is closed here, or Fail() would wait for ever and the
        // test would hang instead of failing.
        if (!closedByEnter)
            box->close();
    });
    MessageBox::Fail("확인되지 않는 차대번호입니다.");
    // The presenter is set through a static call and outlasts this block, so the fixture's
    // recorder is put back before the result is checked.
    MessageBox::SetPresenter(&messages);
    EXPECT_TRUE(closedByEnter);
}

// Every box a page shows is owned by the main window: centred over it, without a taskbar entry.
TEST_F(MainWindowTest, ThePagesBoxesBelongToTheMainWindow)
{
    drives.drives = {{"sdb1", "/dev/sdb1", 8ull << 30}};
    Open();
    LookUp(std::string(demo::kUnknownVin));
    window->ShowPage(132);
    // Answers the format question that the next click raises. Without a Yes the completion message
    // expected below would not follow.
    messages.AnswerNext(MessageAnswer::Yes);
    Click(Find<QWidget>(132, 1006));
    window->ShowPage(133);
    Click(Find<QWidget>(133, 1005));
    // Checking all four texts first makes sure the loop below looks at every kind of box raised
    // here: the lookup's, the format's two and the folder page's.
    ASSERT_EQ(messages.Texts(), (std::vector<std::string> {
                                    "확인되지 않는 차대번호입니다.",
                                    "포맷을 시작하면 선택한 저장장치안의 파일이 모두 삭제되고 FAT32로 변경됩니다.\r\n"
                                    "그래도 포맷하시겠습니까?",
                                    "포맷이 완료되었습니다.", "데이터를 저장할 위치를 선택하십시오."}));
    for (const MessageRequest& shown : messages.Shown()) {
        ASSERT_NE(shown.owner, nullptr) << shown.text;
        // The owner may be a page or a control in it; window() climbs to the top-level window,
        // which is what has to match.
        EXPECT_EQ(shown.owner->window(), window.get()) << shown.text;
    }
}

TEST_F(MainWindowTest, OnlyAPressInTheTitleStripMovesTheWindow)
{
    Open();
    // The strip covers rows 0 to 34, so y = 34 is its last row and y = 35 the first below it. The
    // point 782,17 lies within the strip's height but on the close button, which spans 770 to 794,
    // and must not start a move. Events go straight to the target, so each row names the widget
    // under its point.
    const struct {
        QPoint at;
        QWidget* target;
        int moves;
    } cases[] = {
        {{10, 10}, window->findChild<QWidget*>("1013", Qt::FindDirectChildrenOnly), 1},
        {{400, 34}, window->findChild<QWidget*>("1013", Qt::FindDirectChildrenOnly), 1},
        {{400, 35}, window.get(), 0},
        {{782, 17}, window->findChild<QWidget*>("1014"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
        window->moves = 0;
        // Converts window coordinates to the target's own: 782,17 becomes 12,12 in the close
        // button, whose corner is at 770,5.
        QTest::mousePress(c.target, Qt::LeftButton, {}, c.target->mapFrom(window.get(), c.at));
        QTest::mouseRelease(c.target, Qt::LeftButton, {}, c.target->mapFrom(window.get(), c.at));
        EXPECT_EQ(window->moves, c.moves);
    }
}

TEST_F(MainWindowTest, TheCloseButtonLightsUpUnderThePointer)
{
    Open();
    auto* close = window->findChild<BitmapButton*>("1014");
    EXPECT_EQ(close->ShownBitmap(), 149);
    // The event is sent directly, so the result does not depend on where the real pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(close, &enter);
    EXPECT_EQ(close->ShownBitmap(), 150);
    EXPECT_EQ(close->PressedBitmap(), 151);
    EXPECT_EQ(close->FocusedBitmap(), 0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(close, &leave);
    // Leaving has to undo both changes: the normal bitmap returns to 149 and the focus bitmap, 0
    // while hovered, to 150.
    EXPECT_EQ(close->NormalBitmap(), 149);
    EXPECT_EQ(close->FocusedBitmap(), 150);
}

TEST_F(MainWindowTest, TheCloseButtonStoresWhatTheFieldAndTheOptionsHold)
{
    Open();
    QTest::keyClicks(Find<QLineEdit>(130, 1010), "C1");
    window->m_pStep5->m_shutdownWhenDone->setChecked(true);
    Click(window->findChild<QWidget*>("1014"));
    // Read right after the click, so the settings must be written before the click returns; the
    // window's closing may take longer. The unfinished number is stored as typed, and an unticked
    // option is written as 0.
    EXPECT_EQ(IniText(), "[TOVEK]\nVIN=C1\nExitProgram=0\nExitSystem=1\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 30000));
}

TEST_F(MainWindowTest, ResetFromEveryLaterPageStartsOverAndKeepsTheVehicleNumber)
{
    TempDir folder;
    chooser.answer = folder.Path();
    drives.drives = {{"sdb1", "/dev/sdb1", 15938355200}};
    for (const int from : {131, 132, 133}) {
        SCOPED_TRACE(from);
        Open();
        LookUp("A123456");
        window->ShowPage(132);
        messages.AnswerNext(MessageAnswer::Yes);
        Click(Find<QWidget>(132, 1006));
        // Confirms that the format changed the button, so that the reset has something to undo.
        ASSERT_EQ(window->m_pStep3->m_nextButton->NormalBitmap(), 145);
        window->ShowPage(133);
        Click(Find<QWidget>(133, 1007));
        ASSERT_FALSE(window->m_pStep4->m_folderEdit->text().isEmpty());
        // Remembered rather than written out, since the required size belongs to the vehicle,
        // which a reset keeps.
        const QString required = window->m_pStep4->m_requiredText->text();

        // Every round does the same work on both pages first; just the page whose reset button is
        // pressed differs.
        window->ShowPage(from);
        Click(Find<QWidget>(from, 1034));
        EXPECT_EQ(ShownPage(), 130);
        EXPECT_EQ(Find<QLineEdit>(130, 1010)->text(), "A123456");
        EXPECT_EQ(window->m_pStep2->m_modelText->text(), "");
        EXPECT_EQ(window->m_pStep2->m_versionText->text(), "");
        const BitmapButton* next = window->m_pStep3->m_nextButton;
        EXPECT_EQ((std::vector<int> {next->NormalBitmap(), next->PressedBitmap(), next->FocusedBitmap()}),
                  (std::vector<int> {180, 182, 181}));
        EXPECT_EQ(window->m_pStep4->m_folderEdit->text(), "");
        EXPECT_EQ(window->m_pStep4->m_freeText->text(), "0 MB");
        EXPECT_EQ(window->m_pStep4->m_requiredText->text(), required);
        EXPECT_EQ(window->m_updateInfo.VehicleInfo.car, "SKYRAIL S7");

        // Back on the folder page the download asks for a place again.
        window->ShowPage(133);
        // An empty field could still hide a remembered folder. Being asked for a place and staying
        // on the page shows that the choice itself was dropped.
        Click(Find<QWidget>(133, 1005));
        EXPECT_EQ(messages.Texts().back(), "데이터를 저장할 위치를 선택하십시오.");
        EXPECT_EQ(ShownPage(), 133);
    }
}

TEST_F(MainWindowTest, ABurstOfVolumeEventsRebuildsTheDriveListOnceWhateverPageShows)
{
    Open();
    ASSERT_EQ(ShownPage(), 130);
    // Opening the window may already have enumerated the drives, so rebuilds are counted from
    // here.
    const int before = drives.enumerations;
    // Changed after the window opened, so the entry checked at the end can come only from a later
    // rebuild.
    drives.drives = {{"sdc", "/dev/sdc", 8ull << 30}};
    // A stick: its disk, then its partitions a moment later, once the disk's event was taken.
    SignalVolumes(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return VolumeEventsTaken(); }, 30000));
    SignalVolumes(2);
    // Waits for more than before, not for exactly one more, and leaves it to the check after the
    // pause to catch a second rebuild.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drives.enumerations > before; }, 30000));
    // Well past the rebuild's delay, nothing more comes.
    QTest::qWait(700);
    EXPECT_EQ(drives.enumerations, before + 1);
    EXPECT_EQ(window->m_pStep3->m_driveCombo->count(), 1);
    EXPECT_EQ(Names(window->m_pStep3->m_driveLetters), std::vector<std::string> {"sdc"});
}

}  // namespace
