#include "DownloadPageFixture.h"

#include "BitmapButton.h"
#include "Completion.h"
#include "EjectableStick.h"
#include "LoopStick.h"
#include "TestSticks.h"
#include "TransferFixtures.h"

#include <QLabel>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <ostream>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kNoRoom =
    "USB 메모리의 저장 공간이 부족하여 다운로드를 멈췄습니다.\n공간을 확보한 후 계속 버튼을 누르면 이어서 받습니다.";

// The completion step (the authentication codes, the flush and check of the stick, the report)
// on a stick that fails during it, and the owner closing the program in the middle of it.
class CompletionPageTest : public DownloadPageTest {
protected:
    bool ArchiveAsked() const
    {
        for (const auto& request : demo.Requests())
            if (request.target == ArchiveTarget())
                return true;
        return false;
    }

    QWidget* CloseButton() const { return window->findChild<QWidget*>("1014"); }
};

// The stick fills up with the codes: told as the stick, not as the service; nothing half written
// stays; Reset and Exit usable; once there is room, going on repeats the completion step.
TEST_F(CompletionPageTest, AStickFullAtTheCodesIsToldAsTheStickAndGoingOnRepeatsTheStep)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    // Room for the map set and ten bytes of the zip.
    ASSERT_TRUE(stick.Set("enospc-after " + std::to_string(MapSetBytes() + 10)));
    CStep5Dlg& page = DownloadInto(stick.Path(), "A123456");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.Shown().empty(); }, 60000));
    QTest::qWait(200);
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kNoRoom});
    EXPECT_EQ(page.m_statusText->text().toStdString(), "USB 저장 공간이 부족합니다");
    EXPECT_FALSE(fs::exists(stick.Backing() + "/FSC/A123456.zip")) << "a half-written zip stayed";
    EXPECT_TRUE(page.m_resetButton->isEnabled());
    EXPECT_TRUE(page.m_exitButton->isEnabled());
    EXPECT_TRUE(page.m_pauseButton->isVisible());
    EXPECT_FALSE(page.Completed());
    EXPECT_EQ(page.m_donePicture->NormalBitmap(), 183);
    EXPECT_EQ(Reports(), 0u);

    ASSERT_TRUE(stick.Set("ok"));
    Click(page.m_pauseButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 60000)) << page.m_statusText->text().toStdString();
    EXPECT_EQ(messages.Texts(), (std::vector<std::string> {kNoRoom, kDone}));
    EXPECT_TRUE(fs::exists(stick.Backing() + "/FSC/AUTH.KEY"));
    EXPECT_FALSE(fs::exists(stick.Backing() + "/FSC/A123456.zip"));
    ExpectEveryFileExact(stick.Backing());
    EXPECT_EQ(Reports(), 1u);
}

// The owner closes while the codes arrive, from a host that has gone quiet: asked as during the
// download, and gone, window and all, without waiting for the host: long before the transfer's
// no-data limit would have ended it.
TEST_F(CompletionPageTest, ClosingWhileTheCodesArriveIsAskedAndEndsWithoutWaitingForTheHost)
{
    ASSERT_TRUE(demo.SetFault(ArchiveTarget(), DemoService::Fault::StallAfter(10)));
    CStep5Dlg& page = Download("A123456");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ArchiveAsked(); }, 60000));
    EXPECT_FALSE(page.m_resetButton->isEnabled());

    messages.AnswerNext(MessageAnswer::Yes);
    const Clock::time_point yes = Clock::now();
    Click(CloseButton());
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kExitQuestion});
    const std::chrono::seconds noData(tuning.noDataSeconds);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, static_cast<int>(noData.count() * 1000)));
    window.reset();
    EXPECT_LT(Clock::now() - yes, noData / 2);
    EXPECT_FALSE(fs::exists(destination / "FSC/A123456.zip")) << "a half-written zip stayed";
    EXPECT_EQ(Reports(), 0u);
}

// The owner closes while the stick takes what is left: the window stays, saying so, until the
// flush has ended, and only then closes. The stick is ext4 on a slow device, which holds the
// codes in its cache until the flush.
TEST_F(CompletionPageTest, ClosingDuringASlowFlushKeepsTheWindowUntilTheFlushHasEnded)
{
    if (const std::string why = LoopStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    LoopStick stick(64u << 20);
    ASSERT_EQ(stick.Problem(), "");
    uint64_t codes = 0;
    CStep5Dlg* const saving = DownloadUntilASlowFlush(stick, codes);
    ASSERT_NE(saving, nullptr);
    ExpectClosedOnceTheStickHasEverything(*saving, stick, codes, [this] { Click(CloseButton()); });
}

// The host of the codes drops the connection twice, as a network does: the network's status, a
// wait each time, and then the codes, the completion and the report, as for a map file. The
// administrator's text is for the service's own refusals only.
TEST_F(CompletionPageTest, TheCodesNetworkErrorsAreWaitedOutAndTheDownloadCompletes)
{
    ASSERT_TRUE(demo.SetFault(ArchiveTarget(), DemoService::Fault::DropAfter(10).Times(2)));
    CStep5Dlg& page = Download("A123456");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.m_statusText->text().toStdString() == DownloadProgress::kNetworkErrorText; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 60000)) << page.m_statusText->text().toStdString();
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kDone});
    const std::string logged = LogText();
    const std::string error = "File download error : " + demo.FileHostUrl() + "/fsc/A123456.zip, 18";
    size_t errors = 0;
    for (size_t at = 0; (at = logged.find(error, at)) != std::string::npos; ++at)
        ++errors;
    EXPECT_EQ(errors, 2u) << logged;
    EXPECT_EQ(FileSize(destination / "FSC/AUTH.KEY"), 29u);
    EXPECT_FALSE(fs::exists(destination / "FSC/A123456.zip"));
    ExpectEveryFileExact(destination.Path());
    EXPECT_EQ(Reports(), 1u);
}

// The owner pauses while everything written goes to a slow stick and resets: the window answers
// at once, saying so, and the wizard starts over once the flush has ended, not before.
TEST_F(CompletionPageTest, ResetWhileTheStickTakesWhatIsLeftNeverHoldsTheWindow)
{
    if (const std::string why = LoopStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    LoopStick stick(64u << 20);
    ASSERT_EQ(stick.Problem(), "");
    uint64_t codes = 0;
    CStep5Dlg* const saving = DownloadUntilASlowFlush(stick, codes);
    ASSERT_NE(saving, nullptr);
    CStep5Dlg& page = *saving;
    Click(page.m_pauseButton);
    ASSERT_TRUE(page.m_resetButton->isEnabled());
    Click(page.m_resetButton);
    // Back from the click while the stick still takes the codes: the worker, which sends them,
    // still runs, and the window still shows the download.
    EXPECT_TRUE(page.WorkerRunning()) << "the click waited for the flush";
    EXPECT_EQ(page.m_statusText->text().toStdString(), DownloadProgress::kSavingText);
    EXPECT_EQ(ShownPage(), CStep5Dlg::kPageId);
    EXPECT_FALSE(page.m_resetButton->isEnabled());
    ASSERT_TRUE(LetTheFlushEnd(stick));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShownPage() == CSkyrailDlg::kFirstPage; }, 60000));
    EXPECT_GE(std::stoull(stick.Flash().Status("stream-bytes")), codes + MapSetBytes());
    EXPECT_FALSE(page.WorkerRunning());
    EXPECT_TRUE(messages.Shown().empty());
}

struct EjectCase {
    const char* scene;
    bool filesOpen;
    const char* advice;
    const char* logged;
};

void PrintTo(const EjectCase& c, std::ostream* out)
{
    *out << c.scene;
}

class EjectAtCompletionTest : public CompletionPageTest, public ::testing::WithParamInterface<EjectCase> {};

// The download ends with the stick's eject, and the completion tells below its own words whether
// the stick may be pulled now, or has to be ejected first. The folder stands for the mock disk
// service's stick, which a pull during an earlier download left marked.
TEST_P(EjectAtCompletionTest, TheCompletionTellsWhetherTheStickMayBePulled)
{
    const EjectCase& c = GetParam();
    MockStick quirks;
    quirks.filesOpen = c.filesOpen;
    const EjectableStick stick(destination.Path(), true, quirks);
    if (!stick.Ready())
        GTEST_SKIP() << stick.Why();
    CStep5Dlg& page = Download("B765432");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 60000)) << page.m_statusText->text().toStdString();
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kDone + "\n" + c.advice});
    EXPECT_EQ(page.m_statusText->text().toStdString(), DownloadProgress::kCompleteText);
    EXPECT_NE(LogText().find("Eject : " + destination.Path() + "/, " + c.logged), std::string::npos) << LogText();
    EXPECT_EQ(stick.CheckExit(), c.filesOpen ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sticks, EjectAtCompletionTest,
    ::testing::Values(EjectCase {"Repaired", false, kEjectedText, "ejected, repaired, powered off"},
                      EjectCase {"Busy", true, kEjectBusyText, "eject refused, busy: "}),
    [](const ::testing::TestParamInfo<EjectCase>& shown) { return std::string(shown.param.scene); });

}  // namespace
