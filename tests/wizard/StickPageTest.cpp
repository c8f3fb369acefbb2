#include "DownloadPageFixture.h"

#include "BitmapButton.h"
#include "MessageBox.h"
#include "TestSticks.h"
#include "TextFormat.h"
#include "TransferFixtures.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

namespace {

namespace fs = std::filesystem;

const std::string kDamagedStatus = "USB 메모리의 데이터가 손상되었습니다";
const std::string kDamagedMessage = "USB 메모리에 저장한 데이터를 다시 읽어 보니 손상되어 있습니다.\n"
                                    "불량이거나 표시된 용량보다 작은 USB 메모리일 수 있습니다.\n"
                                    "다른 USB 메모리로 바꾸어 주세요.";
const std::string kPulledMessage = "USB 메모리가 분리되었습니다.\n다시 연결하면 이어서 받습니다.";

// The page with sticks that say they stored what they were given and give back something else,
// or fail while they are still there.
class StickPageTest : public PacedDownloadPageTest {
protected:
    void SetUp() override
    {
        if (const std::string why = FaultyStick::SkipReason(); !why.empty())
            GTEST_SKIP() << why;
    }

    // Told once, held like the other faults of the stick: no request, the resume look, Reset and
    // Exit usable, and nothing said complete or reported.
    void ExpectHeldAsDamaged(CStep5Dlg& page)
    {
        const size_t requests = MapFileRequestsOnceStill();
        QTest::qWait(1000);
        EXPECT_EQ(MapFileRequests(), requests);
        EXPECT_EQ(messages.Texts(), std::vector<std::string> {kDamagedMessage});
        ASSERT_FALSE(messages.Shown().empty());
        EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Error);
        EXPECT_EQ(messages.Shown()[0].owner, &page);
        EXPECT_EQ(page.m_statusText->text().toStdString(), kDamagedStatus);
        EXPECT_TRUE(page.Paused());
        EXPECT_EQ(page.m_pauseButton->NormalBitmap(), 164);
        EXPECT_TRUE(page.m_resetButton->isEnabled());
        EXPECT_TRUE(page.m_exitButton->isEnabled());
        EXPECT_FALSE(page.Completed());
        EXPECT_EQ(page.m_donePicture->NormalBitmap(), 183);
        EXPECT_EQ(Reports(), 0u);
    }
};

// A counterfeit stick keeps zeros past its real capacity. The kernel keeps the pages written whole
// in its cache, so only a read past the cache sees them.
TEST_F(StickPageTest, ACounterfeitStickIsToldAndHeldAndAnHonestOneInItsPlaceEndsExact)
{
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(stick.Set("limbo-after 1500000"));
    CStep5Dlg& page = DownloadInto(stick.Path(), "A123456");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.Shown().empty(); }, 60000));
    ExpectHeldAsDamaged(page);

    // Another stick in its place is taken up by itself, from the first entry.
    ASSERT_TRUE(stick.ReplaceWithHonestStick(64u << 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 120000)) << page.m_statusText->text().toStdString();
    EXPECT_EQ(messages.Texts(), (std::vector<std::string> {kDamagedMessage, kDone}));
    ExpectEveryFileExact(stick.Path());
    EXPECT_FALSE(fs::is_empty(stick.Path() + "/FSC"));
    EXPECT_EQ(Reports(), 1u);
}

// Worn flash stores one byte wrong: the file is written again, and the download ends exact as
// the stick holds it.
TEST_F(StickPageTest, AByteStoredWrongIsWrittenAgainAndTheDownloadEndsExact)
{
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(stick.Set("rot-at 1048581"));
    CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
    ASSERT_TRUE(WaitForCompletion(page));
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kDone});
    const std::string rotten = stick.Status("rotten");
    ASSERT_NE(rotten, "") << "the rot never struck";
    ExpectEveryFileExact(stick.Backing());
    // The log says which file came back wrong.
    const std::string file = rotten.substr(rotten.find(' ') + 1);
    EXPECT_NE(LogText().find("Read back error : " + stick.Path() + "/" + file.substr(1)), std::string::npos)
        << LogText();
}

// A stick that fails while still there is not a pulled one: told once, and not started over every
// two seconds, each time reading every file again and telling once more.
TEST_F(StickPageTest, AStickFailingWhileStillThereIsToldOnceAndNotStartedOverByItself)
{
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileSize(stick.Backing() + "/NAVI/MAP/KOREA.MAP") >= (1u << 20); },
                                30000));
    ASSERT_TRUE(stick.Set("eio-on-write"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.Shown().empty(); }, 30000));
    QTest::qWait(3000);
    ExpectHeldAsDamaged(page);
}

// Pulled out by hand, the stick fails everything at once and the desktop unmounts it a moment
// later: the owner is told it was pulled, once, never that it is damaged, and the download goes on
// by itself once it is back.
TEST_F(StickPageTest, AStickPulledByHandIsToldAsPulledNeverAsDamaged)
{
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileSize(stick.Backing() + "/NAVI/MAP/KOREA.MAP") >= (1u << 20); },
                                30000));
    ASSERT_TRUE(stick.PullByHand(std::chrono::milliseconds(1500)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.Shown().empty(); }, 30000));
    // Past the time a stick still there is watched for, nothing else is said.
    QTest::qWait(3500);
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kPulledMessage});
    EXPECT_EQ(page.m_statusText->text().toStdString(), "USB 메모리가 분리되었습니다");
    EXPECT_EQ(Reports(), 0u);

    ASSERT_TRUE(stick.PutBack());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 120000)) << page.m_statusText->text().toStdString();
    EXPECT_EQ(messages.Texts(), (std::vector<std::string> {kPulledMessage, kDone}));
    ExpectEveryFileExact(stick.Backing());
}

// While the last files are read back, the page says so and the file bar shows how far that has
// come, the scratch write that pushes the stick's own cache out first included. Every byte is in,
// but the stick may still be found to have lost some: 99.9 until the check has ended, then
// exactly 100 in its widest box.
TEST_F(StickPageTest, WhileTheLastFilesAreReadBackThePageSaysSo)
{
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    // Writing 2 MiB and giving back 512 KiB a second: a stick whose end is mostly reading.
    ASSERT_TRUE(stick.Set("slow 2097152 524288"));
    CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.m_statusText->text().toStdString() == DownloadProgress::kCheckingStickText; },
                                60000));
    const int first = page.m_fileProgress->value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.m_fileProgress->value() > first; }, 30000));
    // The scratch, the set read back and the samples read again.
    EXPECT_GE(page.m_fileProgress->maximum(),
              static_cast<int>((tuning.scratchBytes + window->m_updateInfo.TotalSize) / 1024));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return page.m_percentText->text() == "99.9" && page.m_totalProgress->value() == page.m_totalProgress->maximum();
        },
        60000));
    EXPECT_FALSE(page.Completed()) << "complete before every file came back from the stick";
    // Until the end is over its bar only grows, and the time left counts down.
    std::set<QString> times;
    QString shown;
    int barMax = page.m_fileProgress->maximum();
    int barValue = page.m_fileProgress->value();
    QElapsedTimer watched;
    watched.start();
    while (!page.Completed() && page.m_statusText->text().toStdString() == DownloadProgress::kCheckingStickText) {
        EXPECT_GE(page.m_fileProgress->maximum(), barMax) << "the end's bar shrank";
        EXPECT_GE(page.m_fileProgress->value(), barValue) << "the end's bar went back";
        barMax = page.m_fileProgress->maximum();
        barValue = page.m_fileProgress->value();
        if (times.insert(page.m_timeText->text()).second)
            shown += QString::number(static_cast<double>(watched.elapsed()) / 1000.0, 'f', 1) + " s: " + page.m_timeText->text() + "; ";
        QTest::qWait(100);
    }
    // The page ticks every second; what is left of the end once the bar is full may be short on a
    // busy machine, and a time that stands still shows only over a few seconds.
    if (watched.elapsed() >= 4000) {
        EXPECT_GT(times.size(), 2u) << "the remaining time stood still during the end: " << shown.toStdString();
    }
    ASSERT_TRUE(WaitForCompletion(page));
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kDone});
    EXPECT_EQ(page.m_percentText->text(), "100.0");
    EXPECT_EQ(page.m_percentText->geometry(), QRect(277, 157, 78, 40));
}

// Keeps the first message box of the download open, as an owner who has not read it yet does,
// while whileOpen runs: an event loop runs meanwhile, as under a real box, and the test's code
// waits beneath it, so whileOpen is what looks around. Boxes after the first close at once.
// Installed for its lifetime, with then on its way out.
class BoxLeftOpen final : public MessagePresenter {
public:
    BoxLeftOpen(MessagePresenter& then, std::function<void()> whileOpen)
        : m_then(then), m_whileOpen(std::move(whileOpen))
    {
        MessageBox::SetPresenter(this);
    }
    ~BoxLeftOpen() override { MessageBox::SetPresenter(&m_then); }

    MessageAnswer Present(const MessageRequest& request) override
    {
        m_texts.push_back(request.text);
        if (m_texts.size() == 1) {
            QEventLoop reading;
            QTimer::singleShot(0, &reading, [this, &reading] {
                m_whileOpen();
                reading.quit();
            });
            reading.exec();
        }
        return MessageAnswer::Ok;
    }

    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    MessagePresenter& m_then;
    std::function<void()> m_whileOpen;
    std::vector<std::string> m_texts;
};

// The stick comes back while the owner still reads that it was pulled: no new pass starts under
// the box, and no second box opens; once it is closed, the download goes on, once.
TEST_F(StickPageTest, AStickBackWhileItsBoxIsOpenIsTakenUpOnceTheBoxIsClosed)
{
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    bool lookedWhileOpen = false;
    BoxLeftOpen box(messages, [&] {
        const size_t requests = MapFileRequestsOnceStill();
        ASSERT_TRUE(stick.PutBack());
        // Long enough for a tick that looks for the stick, and a drive's coming, to have run.
        QTest::qWait(3000);
        EXPECT_EQ(MapFileRequests(), requests) << "a pass started under the box";
        lookedWhileOpen = true;
    });
    CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileSize(stick.Backing() + "/NAVI/MAP/KOREA.MAP") >= (1u << 20); },
                                30000));
    ASSERT_TRUE(stick.PullByHand(std::chrono::milliseconds(500)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 120000)) << page.m_statusText->text().toStdString();
    EXPECT_TRUE(lookedWhileOpen);
    EXPECT_EQ(box.Texts(), (std::vector<std::string> {kPulledMessage, kDone}));
    ExpectEveryFileExact(stick.Backing());
}

// A map set large enough that its remaining size moves in the page's figures.
class StickFiguresTest : public DownloadPageTest {
protected:
    static DemoService::Options Large()
    {
        DemoService::Options options;
        options.largeFileSize = 48u << 20;
        options.pace = 16u << 20;
        return options;
    }
    StickFiguresTest() : DownloadPageTest(Large()) {}

    // Empty when the percentage, the overall bar and the remaining size describe one count (during
    // the end's checks the remaining size is the end's), and 100.0 is not shown; otherwise what is
    // wrong.
    static std::string Disagreement(const CStep5Dlg& page, uint64_t total)
    {
        const std::string percent = page.m_percentText->text().toStdString();
        const auto bar = static_cast<uint64_t>(page.m_totalProgress->value());
        const std::string remain = page.m_remainText->text().toStdString();
        const std::string figures = percent + " %, bar " + std::to_string(bar) + " KiB, " + remain;
        if (percent == "100.0")
            return "100.0 before the download was complete: " + figures;
        const float share = std::min(static_cast<float>(bar * 100) / static_cast<float>(total / 1024), 99.9f);
        if (percent != platform::Format("%.01f", static_cast<double>(share)))
            return "the percentage is not the bar's: " + figures;
        const double left = std::strtod(remain.c_str(), nullptr);
        // Once every byte is in, the end checks the stick and the remaining size is what the end
        // has left to do.
        if (bar == static_cast<uint64_t>(page.m_totalProgress->maximum())) {
            if (left > static_cast<double>(total) / (1 << 30) + 0.006)
                return "the end's remaining size is above the set's: " + figures;
            return {};
        }
        const double barLeft = static_cast<double>(total - bar * 1024) / (1 << 30);
        if (left < barLeft - 0.006 || left > barLeft + 0.006)
            return "the remaining size is not the bar's: " + figures;
        return {};
    }
};

// A stick that loses the last bytes written is held as damaged, and at every moment before and
// in the hold the figures describe the same count, which leaves out what the stick lost.
TEST_F(StickFiguresTest, TheFiguresAgreeWhileAStickThatLosesTheLastBytesIsCheckedAndHeld)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    UpdateInfo info;
    ASSERT_EQ(info.LoadManifest(demo.LocalMapFile("data.json")), 0);
    ASSERT_TRUE(stick.Set("limbo-after " + std::to_string(info.TotalSize - 4)));
    CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
    std::vector<std::string> disagreements;
    size_t looks = 0;
    const auto look = [&] {
        // The page's first tick has not come yet while the percentage still reads its "0".
        if (page.m_percentText->text() == "0")
            return;
        ++looks;
        if (std::string wrong = Disagreement(page, info.TotalSize); !wrong.empty() && disagreements.size() < 5)
            disagreements.push_back(std::move(wrong));
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            look();
            return !messages.Shown().empty();
        },
        120000));
    // And in the hold that follows.
    (void)QTest::qWaitFor(
        [&] {
            look();
            return false;
        },
        2500);
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kDamagedMessage});
    EXPECT_GT(looks, 20u);
    EXPECT_EQ(disagreements, std::vector<std::string> {});
    EXPECT_LT(page.Progress().DoneBytes(), info.TotalSize) << "what the stick lost still counts";
    EXPECT_FALSE(page.Completed());
}

}  // namespace
