#include "DownloadController.h"
#include "DownloadWorker.h"
#include "EngineFixtures.h"
#include "LoopStick.h"
#include "MapRoom.h"
#include "TestManifests.h"
#include "TestSticks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Stage = DownloadController::Stage;
using Clock = std::chrono::steady_clock;

// Everything the controller told its front end, as a page would have drawn it.
class RecordingView final : public DownloadView {
public:
    void BeginPass(uint64_t) override { ++passes; }
    void ShowProgress(const ProgressRecord&, const DownloadProgress::Credit&) override {}
    void ShowFigures(const DownloadProgress::Figures&) override {}
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void ShowFileBar(uint64_t fileDone, uint64_t fileTotal) override { fileBar = {fileDone, fileTotal}; }
    void ShowControls(const DownloadControls& shown) override { controls = shown; }
    void Log(const std::string& text) override { logs.push_back(text); }
    void LogError(const std::string& text) override { logs.push_back(text); }
    void TellHold(LocalFailure failure) override { holds.push_back(failure); }
    void TellGaveUp(const std::string& text) override { gaveUp.push_back(text); }
    void ShowFolder(const std::string& folder) override { folders.push_back(folder); }
    void TellFailure(const std::string& text) override { failures.push_back(text); }
    void TellComplete(const CompletionNotice&) override { ++completions; }
    void Close() override { ++closes; }
    void ResetWhenSaved() override { ++resets; }
    void SetTicking(bool on) override { ticking = on; }
    void KeepAwake(bool on) override { awake = on; }

    std::string Status() const { return statuses.empty() ? std::string() : statuses.back(); }

    int passes = 0;
    std::vector<std::string> statuses;
    std::pair<uint64_t, uint64_t> fileBar;
    DownloadControls controls;
    std::vector<std::string> logs;
    std::vector<LocalFailure> holds;
    std::vector<std::string> gaveUp;
    std::vector<std::string> failures;
    std::vector<std::string> folders;
    int completions = 0;
    int closes = 0;
    int resets = 0;
    bool ticking = false;
    bool awake = false;
};

// What the owner sees, in the terms of DownloadControls.
constexpr DownloadControls kDownloading {true, false, false, false, false};
constexpr DownloadControls kHeld {true, true, true, true, false};
constexpr DownloadControls kComplete {false, false, true, true, true};

// The controller over a real worker that stands still in its first transfer, from a host that
// sends nothing, so that every report it gets comes from the test's table.
class DownloadControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(demo.Running()) << demo.StartupLog();
        info = LoadMapSet(demo, demo.FileHostUrl());
        for (uint32_t i = 0; i < info.FileCount; ++i) {
            if (!info.list[i].isFolder) {
                ASSERT_TRUE(demo.SetFault(DemoService::MapPath(SlashedPath(info.list[i].path)),
                                          DemoService::Fault::StallAfter(0)));
            }
        }
    }

    void Start(DownloadController& controller, const std::string& folder)
    {
        controller.Start(info, folder, {}, {3600 * 1000, 3600, 0});
    }

    // Runs what the controller left for later on its view's thread.
    void Settle() { queue.RunPending(); }

    // Runs the view's thread until done says yes or the time is up.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (!done() && Clock::now() < until) {
            queue.RunPending();
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }

    DemoService demo;
    UpdateInfo info;
    TempDir dest;
    TaskQueue queue;
    RecordingView view;
};

TEST_F(DownloadControllerTest, EachEventLeadsToItsStageAndWhatTheOwnerSees)
{
    using Step = std::function<void(DownloadController&)>;
    const Step pause = [](DownloadController& c) { c.PauseOrResume(); };
    const Step tick = [](DownloadController& c) { c.Tick(); };
    const auto failure = [](LocalFailure f) {
        return Step([f](DownloadController& c) { c.OnLocalFailure(f, "File write error : x, 5"); });
    };
    const auto flushing = [](bool on) { return Step([on](DownloadController& c) { c.OnFlushingStick(on); }); };
    const Step reset = [](DownloadController& c) { c.Reset(); };
    // The stick of the cases that need one, pulled out and put back, once the worker stands in its
    // first transfer and would notice nothing more of it.
    std::optional<TmpfsStick> stick;
    size_t requestsBefore = 0;
    const Step inTransfer = [this, &requestsBefore](DownloadController&) {
        ASSERT_TRUE(RunUntil([&] { return demo.Requests().size() > requestsBefore; }, 30s));
    };
    const Step pull = [&stick](DownloadController&) { ASSERT_TRUE(stick->Pull()); };
    // The stick put back is looked over beside the window before the new pass begins.
    const Step newPass = [this](DownloadController&) {
        ASSERT_TRUE(RunUntil([this] { return view.passes > 1; }, 30s));
    };
    const Step putBack = [&stick, &newPass](DownloadController& c) {
        ASSERT_TRUE(stick->PutIn());
        c.OnVolumesChanged();
        newPass(c);
    };
    // The owner reads a message box of the download while the stick is pulled and put back, and
    // the ticks go on.
    const Step pulledWhileABoxIsOpen = [this, &stick](DownloadController& c) {
        c.WhileBoxOpen([this, &c, &stick] {
            ASSERT_TRUE(stick->Pull());
            c.OnLocalFailure(LocalFailure::Gone, "File write error : x, 5");
            Settle();
            for (int ticks = 0; ticks < 2; ++ticks)
                c.Tick();
            ASSERT_TRUE(stick->PutIn());
            for (int ticks = 0; ticks < 2; ++ticks)
                c.Tick();
            c.OnVolumesChanged();
            EXPECT_EQ(view.passes, 1) << "a pass started while the owner read";
            EXPECT_TRUE(view.holds.empty()) << "a second box opened over the first";
        });
    };
    const struct {
        const char* name;
        bool onStick; // the destination is a stick that can be pulled and put back
        std::vector<Step> steps;
        Stage stage;
        bool paused;
        DownloadControls controls;
        int passes;
        std::vector<LocalFailure> holds;
        std::string status; // the last one shown; empty: none asked for
        int resets = 0;     // resets that went on after waiting for a flush
    } cases[] = {
        {"a pass begins", false, {}, Stage::Downloading, false, kDownloading, 1, {}, ""},
        {"the owner pauses", false, {pause}, Stage::Downloading, true, kHeld, 1, {}, ""},
        {"and goes on", false, {pause, pause}, Stage::Downloading, false, kDownloading, 1, {}, ""},
        {"a full stick holds the worker where it stands", false, {failure(LocalFailure::NoRoom)}, Stage::Held, true, kHeld, 1,
         {LocalFailure::NoRoom}, "USB 저장 공간이 부족합니다"},
        {"going on lets it go on", false, {failure(LocalFailure::NoRoom), pause}, Stage::Downloading, false, kDownloading, 1,
         {LocalFailure::NoRoom}, "USB 저장 공간이 부족합니다"},
        {"a file too large for the stick", false, {failure(LocalFailure::TooLarge)}, Stage::Held, true, kHeld, 1,
         {LocalFailure::TooLarge}, "4GB 이상의 파일을 저장할 수 없습니다"},
        {"a stick told pulled that still answers in the folder is taken up again", false,
         {failure(LocalFailure::Gone), tick, tick, newPass}, Stage::Downloading, false, kDownloading, 2,
         {LocalFailure::Gone}, "USB 메모리가 분리되었습니다"},
        {"a pulled stick is taken up by itself once unmounted and back", true,
         {inTransfer, failure(LocalFailure::Gone), tick, tick, pull, tick, tick, putBack}, Stage::Downloading, false,
         kDownloading, 2, {LocalFailure::Gone}, "USB 메모리가 분리되었습니다"},
        {"a damaged stick is not taken up again by itself", false, {failure(LocalFailure::Damaged), tick, tick, tick, tick},
         Stage::Held, true, kHeld, 1, {LocalFailure::Damaged}, "USB 메모리의 데이터가 손상되었습니다"},
        {"unless the owner goes on", false, {failure(LocalFailure::Damaged), pause}, Stage::Downloading, false,
         kDownloading, 2, {LocalFailure::Damaged}, "USB 메모리의 데이터가 손상되었습니다"},
        {"a folder that cannot be made", false,
         {[](DownloadController& c) { c.OnDownloadError("폴더 생성에 실패했습니다 : NAVI, 20"); },
          [](DownloadController& c) { c.OnWorkerEnded(DownloadWorker::kFolderFailed); }},
         Stage::GaveUp, false, {true, false, true, true, false}, 1, {}, "폴더 생성에 실패했습니다 : NAVI, 20"},
        {"the last files are read back", false, {[](DownloadController& c) { c.OnCheckingStick(5, 10); }},
         Stage::Downloading, false, kDownloading, 1, {}, DownloadProgress::kCheckingStickText},
        {"a reset", false, {reset}, Stage::Idle, false, {true, false, false, false, false}, 1, {}, ""},
        {"a box open while the stick comes back: told once it is closed, then one new pass", true,
         {inTransfer, pulledWhileABoxIsOpen, newPass},
         Stage::Downloading, false, kDownloading, 2, {LocalFailure::Gone}, "USB 메모리가 분리되었습니다"},
        {"a reset while everything is sent to the stick waits for the flush, the window free meanwhile", false,
         {flushing(true), reset}, Stage::Downloading, false, {false, false, false, false, false}, 1, {},
         DownloadProgress::kSavingText},
        {"and goes on once it has ended", false, {flushing(true), reset, flushing(false)}, Stage::Downloading, false,
         {false, false, false, false, false}, 1, {}, DownloadProgress::kSavingText, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onStick && !TmpfsStick::SkipReason().empty())
            continue;
        view = RecordingView();
        requestsBefore = demo.Requests().size();
        if (c.onStick) {
            stick.emplace(64u << 20);
            ASSERT_EQ(stick->Problem(), "");
        }
        {
            DownloadController controller(view, queue.Dispatcher());
            Start(controller, c.onStick ? stick->Path() : dest.Path());
            EXPECT_TRUE(view.ticking);
            EXPECT_TRUE(view.awake);
            for (const Step& step : c.steps) {
                step(controller);
                Settle();
            }
            EXPECT_EQ(controller.CurrentStage(), c.stage);
            EXPECT_EQ(controller.Paused(), c.paused);
            EXPECT_EQ(view.controls, c.controls);
            EXPECT_EQ(view.passes, c.passes);
            EXPECT_EQ(view.holds, c.holds) << "each hold is told once";
            EXPECT_EQ(view.Status(), c.status);
            EXPECT_EQ(view.resets, c.resets);
            EXPECT_EQ(controller.Completed(), false);
            // Nothing is at stake while paused, held or given up; a working download asks.
            const bool asks = c.stage == Stage::Downloading && !c.paused;
            EXPECT_EQ(controller.RequestClose(), asks ? DownloadController::CloseAnswer::Ask
                                                      : DownloadController::CloseAnswer::Now);
            if (asks) {
                EXPECT_FALSE(controller.AnswerClose(false));
                EXPECT_FALSE(controller.Paused()) << "a no goes on";
            }
        }
        Settle();
    }
}

// A set that can never fit its destination is refused at Start, before a pass begins: told once
// in its own words, with Reset and Exit usable and no pause button, and nothing asked of the host.
TEST_F(DownloadControllerTest, ASetThatCanNeverFitIsRefusedAtStart)
{
    ASSERT_EQ(info.LoadManifestText(ManifestOfOneFile(1ull << 60)), 0);
    const size_t requestsBefore = demo.Requests().size();
    DownloadController controller(view, queue.Dispatcher());
    Start(controller, dest.Path());
    Settle();
    EXPECT_EQ(controller.CurrentStage(), Stage::GaveUp);
    EXPECT_EQ(view.passes, 0);
    EXPECT_EQ(view.Status(), kSetLargerThanStick.status);
    EXPECT_EQ(view.failures, std::vector<std::string> {kSetLargerThanStick.message});
    EXPECT_EQ(view.controls, (DownloadControls {false, false, true, true, false}));
    EXPECT_FALSE(view.ticking);
    EXPECT_FALSE(view.awake);
    EXPECT_FALSE(controller.WorkerRunning());
    EXPECT_EQ(controller.RequestClose(), DownloadController::CloseAnswer::Now);
    EXPECT_TRUE(controller.Reset());
    EXPECT_EQ(controller.CurrentStage(), Stage::Idle);
    EXPECT_EQ(demo.Requests().size(), requestsBefore);
}

// A download with nothing to fetch completes at once: the flush and check, the report, and
// then the owner is told, with Reset and Exit usable and the done picture.
TEST_F(DownloadControllerTest, TheCompletionFlushesChecksReportsAndThenTellsTheOwner)
{
    ASSERT_EQ(info.LoadManifestText(R"({"Version":"v","TotalSize":0,"FileCount":0})"), 0);
    DownloadController controller(view, queue.Dispatcher());
    controller.Start(info, dest.Path(), {"B765432", demo.BaseUrl()}, {});
    ASSERT_TRUE(RunUntil([&] { return controller.Completed(); }, 30s));
    EXPECT_EQ(controller.CurrentStage(), Stage::Complete);
    EXPECT_EQ(view.completions, 1);
    EXPECT_EQ(view.controls, kComplete);
    EXPECT_EQ(view.statuses,
              (std::vector<std::string> {DownloadProgress::kCompleteText, DownloadProgress::kSavingText,
                                         DownloadProgress::kCompleteText}));
    EXPECT_EQ(demo.Reports(), std::vector<std::string> {"vin=B765432&src=map&ver=2024.05&os=W"});
    EXPECT_FALSE(view.ticking);
    EXPECT_FALSE(view.awake);
    EXPECT_EQ(controller.RequestClose(), DownloadController::CloseAnswer::Now);
}

// The owner closes while the report waits on a service that never answers: asked, then closed
// once the report gives up, kReportWaitOnClose after the yes, and not before the step has ended.
TEST_F(DownloadControllerTest, ClosingWhileTheReportWaitsClosesWithinTheReportsWait)
{
    // A service that takes the connection and never says a word.
    const SilentListener silent(4);
    ASSERT_NE(silent.Url(), "");
    ASSERT_EQ(info.LoadManifestText(R"({"Version":"v","TotalSize":0,"FileCount":0})"), 0);
    {
        DownloadController controller(view, queue.Dispatcher());
        controller.Start(info, dest.Path(), {"B765432", silent.Url()}, {});
        // The flush is over once the report's connection has reached the service.
        ASSERT_TRUE(RunUntil([&] { return silent.Reached(); }, 60s));
        Settle();
        EXPECT_EQ(controller.RequestClose(), DownloadController::CloseAnswer::Ask);
        const Clock::time_point yes = Clock::now();
        EXPECT_FALSE(controller.AnswerClose(true)) << "closed while the step still ran";
        ASSERT_TRUE(RunUntil([&] { return view.closes == 1; }, DownloadController::kReportWaitOnClose + 60s));
        // The report gives up at its wait or, as late, at its own receive time-out counted from
        // its connection: either way long after a close that would not wait, and well before one
        // that waited for the service.
        const auto waited = Clock::now() - yes;
        EXPECT_GE(waited, DownloadController::kReportWaitOnClose / 2);
        EXPECT_LE(waited, DownloadController::kReportWaitOnClose + 10s);
        EXPECT_EQ(view.completions, 0) << "told complete while closing";
    }
}

// Lets a stick that stands still go on, however the test ends.
class ThawedAtTheEnd final {
public:
    explicit ThawedAtTheEnd(const FaultyStick& flash) : m_flash(flash) {}
    ~ThawedAtTheEnd() { m_flash.Thaw(); }

private:
    const FaultyStick& m_flash;
};

// The owner closes while the last flush waits for the stick: the window stays until the flush has
// ended, and the download, complete on the stick, still reaches the service before it closes. The
// stick is ext4 on a device that stands still until the test lets it go on, and ext4 holds what
// the test wrote in its cache until the flush.
TEST_F(DownloadControllerTest, ClosingDuringTheLastFlushStillReportsTheDownload)
{
    if (const std::string why = LoopStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    LoopStick stick(64u << 20);
    ASSERT_EQ(stick.Problem(), "");
    WriteFile(stick.Path() + "/HELD.BIN", std::string(8u << 20, 'x'));
    ASSERT_EQ(info.LoadManifestText(R"({"Version":"v","TotalSize":0,"FileCount":0})"), 0);
    ASSERT_TRUE(stick.Flash().Freeze());
    {
        DownloadController controller(view, queue.Dispatcher());
        const ThawedAtTheEnd thawed(stick.Flash());
        controller.Start(info, stick.Path(), {"B765432", demo.BaseUrl()}, {});
        EXPECT_EQ(controller.RequestClose(), DownloadController::CloseAnswer::Ask);
        EXPECT_FALSE(controller.AnswerClose(true)) << "closed while the stick still took the flush";
        EXPECT_EQ(view.Status(), DownloadProgress::kSavingText);
        Settle();
        EXPECT_EQ(view.closes, 0) << "closed while the stick still took the flush";
        ASSERT_TRUE(stick.Flash().Thaw());
        ASSERT_TRUE(RunUntil([&] { return view.closes == 1; }, 120s));
        EXPECT_EQ(demo.Reports(), std::vector<std::string> {"vin=B765432&src=map&ver=2024.05&os=W"});
        EXPECT_EQ(view.completions, 0) << "told complete while closing";
    }
}

}  // namespace
