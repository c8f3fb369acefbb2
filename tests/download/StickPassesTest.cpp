#include "EngineFixtures.h"
#include "ExternalTool.h"
#include "FrontEndRun.h"
#include "LoopStick.h"
#include "TestSticks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;
// The end's scratch write: enough to push the test sticks' caches out, small enough to be quick.
constexpr uint64_t kScratch = 32 * kMiB;

// What the stick holds of the whole set, whatever came before: a run killed and started again, a
// retry inside a file, a stick pulled and put back, a stick just large enough, a file system that
// makes its inode numbers up; and the stick's failures told for what they are. Every case goes
// through the command-line download, as the page runs it.
class StickPassesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = FaultyStick::SkipReason(); !why.empty())
            GTEST_SKIP() << why;
    }

    static DemoService::Options Set(uint64_t largeFile, uint32_t smallFiles = 0, uint64_t pace = 0)
    {
        DemoService::Options options;
        options.largeFileSize = largeFile;
        options.extraFiles = smallFiles;
        options.extraFileSize = 12 * 1024;
        options.pace = pace;
        return options;
    }

    bool Start(const DemoService& service, const std::string& dest, std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--retry-wait-ms", "50", "--scratch-bytes", std::to_string(kScratch)});
        return run.Start(service, dest, options, logs / "front-end.log");
    }

    // With the vehicle's codes, and the report that ends a complete download.
    bool StartWithCodes(const DemoService& service, const std::string& dest, std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--vin", std::string(demo::kVehicles[0].vin), "--fsc-dir", "fsc", "--report",
                                       service.BaseUrl()});
        return Start(service, dest, options);
    }

    void WaitForBytesOf(const std::string& file, uint64_t bytes)
    {
        while (FileSize(file) < bytes && run.Process().Running())
            std::this_thread::sleep_for(5ms);
    }

    // The summary of a run that ended complete, having read every byte of the set back once.
    static std::string CompleteSummary(const UpdateInfo& info)
    {
        const std::string total = std::to_string(info.TotalSize);
        return "done " + total + " of " + total + " bytes, " + std::to_string(info.FileCount) + " of "
               + std::to_string(info.FileCount) + " entries, exit 0, read back " + total + " bytes";
    }

    void ExpectCompleteReadingEveryByteOnce(const DemoService& demo, const std::string& stick)
    {
        const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
        const std::string summary = run.LineStartingWith("done");
        const std::string expected = CompleteSummary(info);
        EXPECT_EQ(summary.substr(0, expected.size()), expected) << run.Seen();
        EXPECT_EQ(DifferenceFromManifest(info, stick), "");
    }

    // What the set takes on a stick whose flash is a tmpfs, which stores every file in whole pages.
    static uint64_t PagesOf(const UpdateInfo& info)
    {
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < info.FileCount; ++i)
            bytes += (static_cast<uint32_t>(info.list[i].size) + 4095) / 4096 * 4096;
        return bytes;
    }

    // Everything on the stick but the set: neither the end's scratch nor a file of it kept hidden.
    static std::set<std::string> Strangers(const UpdateInfo& info, const std::string& stick)
    {
        std::set<std::string> known {"FSC", "FSC/AUTH.KEY", "FSC/CODE", "FSC/CODE/ACTIVATION.TXT"};
        for (uint32_t i = 0; i < info.FileCount; ++i)
            known.insert(SlashedPath(info.list[i].path));
        std::set<std::string> strangers;
        for (const auto& item : fs::recursive_directory_iterator(stick)) {
            const std::string name = fs::relative(item.path(), stick).string();
            if (known.count(name) == 0)
                strangers.insert(name);
        }
        return strangers;
    }

    TempDir logs;
    FrontEndRun run;
};

// A counterfeit whose flash wraps around stores later data over its oldest, which may be an
// earlier run's: the set written by one run, or its large first file by a first run that was
// killed after it or inside it, the rest and the end's scratch by the next. Whichever run wrote
// the oldest data, the end reads a sample of the whole set again and finds it gone: damaged,
// never complete, never reported.
TEST_F(StickPassesTest, AStickThatWrapsOverAnEarlierRunsDataIsDamagedWhateverRunWroteIt)
{
    constexpr uint64_t kLarge = 64 * kMiB;
    const struct {
        const char* what;
        uint64_t killAt; // bytes of the large file the first run writes before it is killed; 0: one run
    } cases[] = {
        {"the whole set in one run", 0},
        {"the first run killed after its large first file", kLarge},
        {"the first run killed inside it", kLarge / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DemoService demo(Set(kLarge, 40));
        ASSERT_TRUE(demo.Running()) << demo.StartupLog();
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        // Flash for less than the set and the scratch: the first bytes written are lost to the last.
        ASSERT_TRUE(stick.Set("wrap " + std::to_string(80 * kMiB)));
        const std::string large = LocalPathOf(stick.Path(), demo::kLargeFile);
        if (c.killAt != 0) {
            if (c.killAt < kLarge) {
                ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile),
                                          DemoService::Fault::StallAfter(c.killAt).Times(1)));
            }
            run.ForgetSeen();
            ASSERT_TRUE(StartWithCodes(demo, stick.Path()));
            WaitForBytesOf(large, c.killAt);
            run.Process().Stop(SIGKILL);
        }
        run.ForgetSeen();
        ASSERT_TRUE(StartWithCodes(demo, stick.Path()));
        EXPECT_EQ(run.LineStartingWith("hold").substr(0, 12), "hold damaged") << run.Seen();
        run.Close();
        EXPECT_EQ(run.CountLines("complete"), 0u) << run.Seen();
        EXPECT_TRUE(demo.Reports().empty()) << "a stick that lost the set was reported complete";
    }
}

// A stick just large enough for the set: the end's scratch finds almost no room, and the files
// the look-ahead fetched last are still read back, every byte of the set once; the owner is told
// how much the end could not check past the stick's own memory. The same stick losing a byte of
// the last file written never ends complete with it wrong.
TEST_F(StickPassesTest, ANearlyFullStickIsReadBackWholeAndNothingWrongEndsComplete)
{
    DemoService demo(Set(8 * kMiB, 200));
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    const unsigned long long size = PagesOf(info) + 900 * 1024;
    const struct {
        const char* what;
        std::string fault;
    } cases[] = {
        {"an honest stick", "ok"},
        {"a stick that stores the last byte of the set wrong", "rot-at " + std::to_string(info.TotalSize - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyStick stick({.sizeBytes = size});
        ASSERT_EQ(stick.Problem(), "");
        ASSERT_TRUE(stick.Set(c.fault));
        run.ForgetSeen();
        ASSERT_TRUE(Start(demo, stick.Path()));
        if (c.fault == "ok") {
            ExpectCompleteReadingEveryByteOnce(demo, stick.Backing());
            EXPECT_EQ(run.CountLines("complete"), 1u) << run.Seen();
            EXPECT_EQ(run.CountLines("unchecked "), 1u) << "the short scratch went untold:\n" << run.Seen();
            continue;
        }
        // Held as damaged, or ended once the file came back right.
        const std::string end = run.LineStartingWith("hold");
        run.Close();
        EXPECT_NE(stick.Status("rotten"), "") << "the rot never struck";
        if (run.CountLines("complete") != 0)
            EXPECT_EQ(DifferenceFromManifest(info, stick.Backing()), "") << "complete with a file wrong";
        else
            EXPECT_EQ(end.substr(0, 12), "hold damaged") << run.Seen();
    }
}

// With only 24 MiB left after the set, the scratch cannot push out a controller cache that
// answers reads of the last 64 MiB, and the last MiB the stick really kept as zeros comes back
// right from it. The end cannot see that: it says so, and the owner is told.
TEST_F(StickPassesTest, ShortRoomBeforeAControllerCacheIsToldAsNotFullyChecked)
{
    DemoService demo(Set(16 * kMiB, 20));
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    FaultyStick stick({.sizeBytes = PagesOf(info) + 24 * kMiB});
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(stick.Set("limbo-after " + std::to_string(info.TotalSize - kMiB) + " " + std::to_string(64 * kMiB)));
    ASSERT_TRUE(Start(demo, stick.Path(), {"--scratch-bytes", std::to_string(64 * kMiB)}));
    const std::string unchecked = run.LineStartingWith("unchecked ");
    run.Finish();
    EXPECT_EQ(unchecked.substr(0, 10), "unchecked ") << run.Seen();
    EXPECT_EQ(run.CountLines("log Scratch write short of room"), 1u) << run.Seen();
}

// FAT makes its inode numbers up, afresh whenever the kernel forgets a file and meets it again:
// with the kernel's caches dropped all through a pass, an honest stick is neither pulled nor
// damaged, the pass is the only one, and nothing is left on it but the set and the codes (a FUSE
// FAT driver keeps a file deleted while open as a hidden one).
TEST_F(StickPassesTest, CachesDroppedOnAStickWithMadeUpInodeNumbersChangeNothing)
{
    DemoService demo(Set(24 * kMiB, 150, 8 * kMiB));
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    FaultyStick stick({.fatWays = true});
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(StartWithCodes(demo, stick.Path()));
    std::atomic<bool> done {false};
    std::thread forgetting([&done] {
        while (!done) {
            FaultyStick::DropCaches();
            std::this_thread::sleep_for(200ms);
        }
    });
    const std::string complete = run.LineStartingWith("complete");
    done = true;
    forgetting.join();
    run.Finish();
    EXPECT_EQ(complete, "complete") << run.Seen();
    EXPECT_EQ(run.CountLines("hold"), 0u) << run.Seen();
    EXPECT_EQ(run.CountLines("pass "), 1u) << run.Seen();
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    EXPECT_EQ(DifferenceFromManifest(info, stick.Backing()), "");
    EXPECT_EQ(Strangers(info, stick.Backing()), std::set<std::string> {});
}

// Misreadings of a stick's failures: one that says it is full while the pass wrote little of the
// room it had is damaged (a counterfeit that wrapped over its own FAT sees used clusters
// everywhere), not full; a file system the kernel turned read-only on a device that can be
// written is damaged, also when the owner goes on, and only a write-protected device is told so.
TEST_F(StickPassesTest, RoomThatCollapsesAndReadOnlyAfterErrorsAreDamagedNotFullOrProtected)
{
    DemoService demo(Set(32 * kMiB, 0, 4 * kMiB));
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    {
        SCOPED_TRACE("room that collapses");
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        ASSERT_TRUE(Start(demo, stick.Path()));
        WaitForBytesOf(LocalPathOf(stick.Backing(), demo::kLargeFile), 4 * kMiB);
        ASSERT_TRUE(stick.Set("enospc-after 0"));
        EXPECT_EQ(run.LineStartingWith("hold").substr(0, 12), "hold damaged") << run.Seen();
        run.Close();
    }
    if (const std::string why = LoopStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        bool deviceReadOnly; // the switch of a write-protected stick
        std::string hold;
    } cases[] = {
        {"read-only after errors", false, "hold damaged"},
        {"a write-protected device", true, "hold cannot-write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopStick stick(256 * kMiB);
        ASSERT_EQ(stick.Problem(), "");
        run.ForgetSeen();
        ASSERT_TRUE(Start(demo, stick.Path()));
        WaitForBytesOf(LocalPathOf(stick.Path(), demo::kLargeFile), 4 * kMiB);
        // The file system meets a fault and turns read-only, on a device that can be written or
        // on one that turned read-only.
        if (c.deviceReadOnly) {
            ASSERT_EQ(RunTool({"blockdev", "--setro", stick.Device()}).exitCode, 0);
        }
        ASSERT_TRUE(stick.MeetFault());
        EXPECT_EQ(run.LineStartingWith("hold").substr(0, c.hold.size()), c.hold) << run.Seen();
        // Going on meets the same file system, read-only from the start of the pass.
        ::kill(run.Process().Pid(), SIGUSR1);
        EXPECT_EQ(run.LineStartingWith("hold").substr(0, c.hold.size()), c.hold) << run.Seen();
        run.Close();
        if (c.deviceReadOnly)
            RunTool({"blockdev", "--setrw", stick.Device()});
    }
}

// Pulled by hand while the end checks the stick: told once, and no pass starts before the stick
// is back, however long the desktop leaves the dead mount and then the bare folder it was mounted
// on (into which nothing is written); the hold counts only what came back from the stick, not
// every byte sent; put back, it is taken up once and ends exact.
TEST_F(StickPassesTest, APulledStickIsToldOnceWaitedForAndCountedForWhatItHolds)
{
    // Large enough that what was not read back yet shows in the page's hundredths of a GB.
    DemoService demo(Set(48 * kMiB, 30));
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    // Written at once, given back slowly: the end's checks last.
    ASSERT_TRUE(stick.Set("slow 0 4194304"));
    ASSERT_TRUE(Start(demo, stick.Path(), {"--progress"}));
    ASSERT_EQ(run.LineStartingWith("status USB 메모리를 확인하는 중입니다"), "status USB 메모리를 확인하는 중입니다...")
        << run.Seen();
    ASSERT_TRUE(stick.PullByHand(1500ms));
    ASSERT_EQ(run.LineStartingWith("hold").substr(0, 9), "hold gone") << run.Seen();
    const std::string held = run.LineStartingWith("figures");
    EXPECT_EQ(held.find(" 0.00 /"), std::string::npos) << "the hold counts every byte sent: " << held;
    ASSERT_TRUE(stick.Unmount());
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(run.CountLines("pass "), 1u) << "a pass started while the stick was out:\n" << run.Seen();
    EXPECT_TRUE(fs::is_empty(stick.Path())) << "written into the folder the stick was mounted on";
    ASSERT_TRUE(stick.PutBack());
    EXPECT_EQ(run.LineStartingWith("complete"), "complete") << run.Seen();
    run.Finish();
    EXPECT_EQ(run.CountLines("hold "), 1u) << run.Seen();
    EXPECT_EQ(run.CountLines("pass "), 2u) << run.Seen();
    EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demo, demo.FileHostUrl()), stick.Backing()), "");
}

// The network drops three times inside a large file: each retry goes on where the file stands
// without reading what is on the stick again, so the set is read back exactly once.
TEST_F(StickPassesTest, ThreeDropsInsideALargeFileReadNothingTwice)
{
    DemoService demo(Set(200 * kMiB));
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::DropAfter(50 * kMiB).Times(3)));
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(Start(demo, stick.Path()));
    ExpectCompleteReadingEveryByteOnce(demo, stick.Backing());
    EXPECT_EQ(run.CountLines("error File download error"), 3u) << run.Seen();
}

// An honest stick, the program killed twice on the way: the third run ends complete and exact,
// and nothing is on the stick but the set and the codes.
TEST_F(StickPassesTest, AnHonestStickKilledTwiceEndsExactWithNothingElseOnIt)
{
    constexpr uint64_t kLarge = 48 * kMiB;
    DemoService demo(Set(kLarge, 60, 16 * kMiB));
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    const std::string large = LocalPathOf(stick.Backing(), demo::kLargeFile);
    for (const uint64_t killAt : {kLarge / 3, 2 * kLarge / 3}) {
        run.ForgetSeen();
        ASSERT_TRUE(StartWithCodes(demo, stick.Path()));
        WaitForBytesOf(large, killAt);
        run.Process().Stop(SIGKILL);
    }
    run.ForgetSeen();
    ASSERT_TRUE(StartWithCodes(demo, stick.Path()));
    EXPECT_EQ(run.LineStartingWith("complete"), "complete") << run.Seen();
    run.Finish();
    EXPECT_EQ(run.CountLines("hold"), 0u) << run.Seen();
    EXPECT_EQ(demo.Reports().size(), 1u);
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    EXPECT_EQ(DifferenceFromManifest(info, stick.Backing()), "");
    EXPECT_EQ(Strangers(info, stick.Backing()), std::set<std::string> {});
}

}  // namespace

namespace {

// Seconds in a remaining time as the page shows it: "MM Min SS Sec" or "HH:MM:SS".
std::optional<int> SecondsOf(const std::string& time)
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (std::sscanf(time.c_str(), "%d Min %d Sec", &minutes, &seconds) == 2)
        return minutes * 60 + seconds;
    if (std::sscanf(time.c_str(), "%d:%d:%d", &hours, &minutes, &seconds) == 3)
        return hours * 3600 + minutes * 60 + seconds;
    return std::nullopt;
}

// Onto a stick that writes 10 MiB and reads 20 MiB a second, the remaining time foresees the end:
// from 30 s on it is, at every tick, within a fifth or 10 s of the time really left, the end's
// scratch and read-back included; and the end's bar only grows, over all of its rounds.
TEST_F(StickPassesTest, TheRemainingTimeShownIsTheTimeLeftTheEndIncluded)
{
    using Clock = std::chrono::steady_clock;
    DemoService demo(Set(300 * kMiB));
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(stick.Set("slow 10485760 20971520"));
    ASSERT_TRUE(Start(demo, stick.Path(), {"--progress", "--scratch-bytes", std::to_string(64 * kMiB)}));
    const Clock::time_point started = Clock::now();
    std::vector<std::pair<Clock::time_point, int>> shown;
    uint64_t barDone = 0;
    uint64_t barTotal = 0;
    bool checking = false;
    for (;;) {
        const std::string line = run.LineStartingWith("");
        if (line.rfind("(no line", 0) == 0 || line == "complete")
            break;
        checking = checking || line == "status USB 메모리를 확인하는 중입니다...";
        unsigned long long done = 0;
        unsigned long long total = 0;
        if (checking && std::sscanf(line.c_str(), "bars %llu of %llu", &done, &total) == 2) {
            EXPECT_GE(total, barTotal) << "the end's bar shrank: " << line;
            EXPECT_GE(done, barDone) << "the end's bar went back: " << line;
            barDone = done;
            barTotal = total;
        }
        const size_t time = line.rfind(", ");
        if (line.rfind("figures ", 0) == 0 && time != std::string::npos) {
            if (const std::optional<int> seconds = SecondsOf(line.substr(time + 2)))
                shown.push_back({Clock::now(), *seconds});
        }
    }
    const Clock::time_point ended = Clock::now();
    run.Finish();
    ASSERT_EQ(run.CountLines("complete"), 1u) << run.Seen();
    EXPECT_GT(barTotal, 0u) << "no bar during the end";
    size_t judged = 0;
    for (const auto& [at, seconds] : shown) {
        if (at - started < 30s)
            continue;
        const double left = std::chrono::duration<double>(ended - at).count();
        EXPECT_LE(std::abs(seconds - left), std::max(10.0, left / 5))
            << "shown " << seconds << " s with " << left << " s left, "
            << std::chrono::duration<double>(at - started).count() << " s in";
        ++judged;
    }
    EXPECT_GT(judged, 5u) << "too few figures after 30 s:\n" << run.Seen();
    if (std::getenv("SHOW_FIGURES"))
        std::printf("%s", run.Seen().c_str());
}

}  // namespace
