#include "EngineFixtures.h"
#include "FrontEndRun.h"
#include "LoopStick.h"
#include "TestSticks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// CPU time of a process so far, in clock ticks.
long CpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t afterName = text.rfind(')');
    if (afterName == std::string::npos)
        return -1;
    long utime = 0;
    long stime = 0;
    // Fields 14 and 15 counted from the pid; the name in parentheses may hold blanks.
    std::sscanf(text.c_str() + afterName + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
    return utime + stime;
}

// The headless front end downloading the demo's map set onto a test stick, the way the owner's
// stick fails in life: full, write-protected, failing or pulled. The file host sends slowly
// enough that a fault can strike in the middle of its large file.
class StickFaultTest : public ::testing::Test {
protected:
    static DemoService::Options Paced()
    {
        DemoService::Options options;
        options.largeFileSize = (3u << 20) + 17;
        options.pace = 2u << 20;
        return options;
    }

    void SetUp() override { ASSERT_TRUE(demo.Running()) << demo.StartupLog(); }

    bool Start(const std::string& dest) { return Start(demo, dest, false); }

    // The map set of service; with reported, the completion reports the download to it as the
    // page does.
    bool Start(const DemoService& service, const std::string& dest, bool reported)
    {
        std::vector<std::string> options {"--retry-wait-ms", "50"};
        options.insert(options.end(), kTestScratchOptions.begin(), kTestScratchOptions.end());
        if (reported)
            options.insert(options.end(), {"--vin", std::string(demo::kVehicles[1].vin), "--report", service.BaseUrl()});
        return run.Start(service, dest, options, logs / "front-end.log");
    }

    std::string LineStartingWith(const std::string& prefix) { return run.LineStartingWith(prefix); }
    size_t CountLines(const std::string& prefix) const { return run.CountLines(prefix); }
    const std::string& Seen() const { return run.Seen(); }
    ChildProcess& Process() { return run.Process(); }

    void WaitForBytesOf(const std::string& file, uint64_t bytes)
    {
        while (FileSize(file) < bytes && Process().Running())
            std::this_thread::sleep_for(5ms);
    }

    // While held, the front end neither asks the file host for anything nor spends CPU.
    void ExpectStandingStill()
    {
        const size_t requests = RequestsOnceStill(demo);
        const long ticks = CpuTicks(Process().Pid());
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(demo.Requests().size(), requests);
        EXPECT_LE(CpuTicks(Process().Pid()) - ticks, 5) << "clock ticks of CPU in a second of waiting";
    }

    void ExpectCompleteOn(const std::string& folder)
    {
        const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
        const std::string total = std::to_string(info.TotalSize);
        const std::string entries = std::to_string(info.FileCount);
        const std::string expected =
            "done " + total + " of " + total + " bytes, " + entries + " of " + entries + " entries, exit 0";
        EXPECT_EQ(LineStartingWith("done").substr(0, expected.size()), expected) << Seen();
        EXPECT_EQ(DifferenceFromManifest(info, folder), "");
    }

    DemoService demo {Paced()};
    TempDir logs;
    FrontEndRun run;
};

TEST_F(StickFaultTest, FullOrWriteProtectedStickIsToldHoldsStillAndGoesOnWhenResumed)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        std::string fault;
        std::string hold;
    } cases[] = {
        // Full in the middle of the large file.
        {"full", "enospc-after 1500000", "hold no-room"},
        // Refuses the first folder already.
        {"write-protected", "readonly", "hold cannot-write"},
        // As FAT32 refuses a file of 4 GiB: the large file cannot grow past its limit.
        {"a file larger than the stick takes", "file-limit 1000000", "hold too-large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        ASSERT_TRUE(stick.Set(c.fault));
        run.ForgetSeen();
        ASSERT_TRUE(Start(stick.Path()));
        EXPECT_EQ(LineStartingWith("hold").substr(0, c.hold.size()), c.hold) << Seen();
        EXPECT_EQ(("\n" + Seen()).find("\nerror "), std::string::npos) << "told as a network error:\n" << Seen();
        ExpectStandingStill();

        // Room made, the switch flipped back: the owner presses go on.
        ASSERT_TRUE(stick.Set("ok"));
        ::kill(Process().Pid(), SIGUSR1);
        ExpectCompleteOn(stick.Backing());
        Process().Stop();
    }
}

TEST_F(StickFaultTest, FailingOrVanishingStickIsToldAndTakenUpAgainOnceItIsBack)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    for (const std::string fault : {"eio", "gone"}) {
        SCOPED_TRACE(fault);
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        run.ForgetSeen();
        ASSERT_TRUE(Start(stick.Path()));
        WaitForBytesOf(LocalPathOf(stick.Backing(), demo::kLargeFile), 1u << 20);
        ASSERT_TRUE(stick.Set(fault));
        EXPECT_EQ(LineStartingWith("hold").substr(0, 9), "hold gone") << Seen();
        ASSERT_TRUE(stick.Set("ok"));
        ExpectCompleteOn(stick.Backing());
        Process().Stop();
    }
}

// Pulled in the middle of a file, an empty stick put in its place: the file in flight went to the
// pulled stick and must not count; everything arrives on the new one before the end.
TEST_F(StickFaultTest, PulledStickReplacedByAnEmptyOneGetsEveryFileAgain)
{
    if (const std::string why = TmpfsStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    TmpfsStick stick(64u << 20);
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(Start(stick.Path()));
    WaitForBytesOf(LocalPathOf(stick.Path(), demo::kLargeFile), 1u << 20);
    ASSERT_TRUE(stick.Pull());
    EXPECT_EQ(LineStartingWith("hold").substr(0, 9), "hold gone") << Seen();
    // The empty mount point left behind is not the stick: nothing is written there.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(FileExists(stick.Path() + "/NAVI"));
    ASSERT_TRUE(stick.PutIn());
    ExpectCompleteOn(stick.Path());
}

// A stick that says it stored every byte and gives back something else: a counterfeit past its
// real capacity, or worn flash. The kernel keeps the pages written whole in its cache, so only a
// read that gets past the cache sees what the stick holds there. (With the kernel's write-back
// cache, which keeps every byte, the test file system fails the flush after a file is deleted to
// be written anew, which a real stick does not.)
TEST_F(StickFaultTest, AStickThatGivesBackOtherThanItWasGivenIsCaught)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        std::string fault;
        bool damaged; // the stick is to blame, rather than one bad write
    } cases[] = {
        {"a counterfeit keeps zeros past its real capacity", "limbo-after 1500000", true},
        // The rot strikes in the first page of a block, which the cache keeps.
        {"worn flash stores one byte wrong", "rot-at 1048581", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DemoService demoOfThisCase {Paced()};
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        ASSERT_TRUE(stick.Set(c.fault));
        run.ForgetSeen();
        ASSERT_TRUE(Start(demoOfThisCase, stick.Path(), true));
        if (!c.damaged) {
            // Written again, read back as written, and complete.
            EXPECT_EQ(LineStartingWith("complete"), "complete") << Seen();
            EXPECT_EQ(CountLines("log Read back error : "), 1u) << Seen();
            EXPECT_EQ(CountLines("hold"), 0u) << Seen();
            EXPECT_NE(stick.Status("rotten"), "");
            EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demoOfThisCase, demoOfThisCase.FileHostUrl()), stick.Backing()), "");
            EXPECT_EQ(demoOfThisCase.Reports().size(), 1u);
            Process().Stop();
            continue;
        }
        EXPECT_EQ(LineStartingWith("hold").substr(0, 12), "hold damaged") << Seen();
        // Held like the other faults of the stick: nothing asked of the host, no CPU spent.
        const size_t requests = RequestsOnceStill(demoOfThisCase);
        const long ticks = CpuTicks(Process().Pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(demoOfThisCase.Requests().size(), requests);
        EXPECT_LE(CpuTicks(Process().Pid()) - ticks, 10) << "clock ticks of CPU in 2.5 s of waiting";
        EXPECT_TRUE(demoOfThisCase.Reports().empty()) << "a damaged stick was reported complete";

        // An honest stick in its place is taken up by itself, from the first entry.
        ASSERT_TRUE(stick.ReplaceWithHonestStick(64u << 20));
        EXPECT_EQ(LineStartingWith("complete"), "complete") << Seen();
        EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demoOfThisCase, demoOfThisCase.FileHostUrl()), stick.Path()), "");
        EXPECT_EQ(demoOfThisCase.Reports().size(), 1u);
        EXPECT_EQ(CountLines("hold"), 1u) << Seen();
        Process().Stop();
    }
}

// A counterfeit whose real capacity ends inside the last file written: that file is no more done
// than the others were, so the page does not show everything done while the stick is held.
TEST_F(StickFaultTest, AStickThatLosesTheLastFileIsNotShownAsAllDone)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    ASSERT_TRUE(stick.Set("limbo-after " + std::to_string(info.TotalSize - 100)));
    ASSERT_TRUE(Start(stick.Path()));
    EXPECT_EQ(LineStartingWith("hold").substr(0, 12), "hold damaged") << Seen();
    run.Close();
    const size_t summary = Seen().find("\ndone ");
    ASSERT_NE(summary, std::string::npos) << Seen();
    const uint64_t done = std::stoull(Seen().substr(summary + 6));
    EXPECT_LT(done, info.TotalSize) << Seen().substr(summary + 1);
}

// A stick that fails while it is still there is not a pulled one: told once and held, not taken
// up again and again every two seconds, each time reading every file once more.
TEST_F(StickFaultTest, AStickFailingWhileStillThereIsToldOnceAndNotStartedOverByItself)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(Start(stick.Path()));
    WaitForBytesOf(LocalPathOf(stick.Backing(), demo::kLargeFile), 1u << 20);
    ASSERT_TRUE(stick.Set("eio-on-write"));
    EXPECT_EQ(LineStartingWith("hold").substr(0, 12), "hold damaged") << Seen();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ExpectStandingStill();
    run.Close();
    EXPECT_EQ(CountLines("pass "), 1u) << Seen();
    EXPECT_EQ(CountLines("hold "), 1u) << Seen();

    // Going on tries the same stick again, once it writes again.
    ASSERT_TRUE(stick.Set("ok"));
    run.ForgetSeen();
    ASSERT_TRUE(Start(stick.Path()));
    ExpectCompleteOn(stick.Backing());
    Process().Stop();
}

// An honest stick: every byte written is read back once, and nothing is taken for a fault.
TEST_F(StickFaultTest, AnHonestStickIsReadBackOnceWithoutAFalseAlarm)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(Start(stick.Path()));
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    const std::string readBackOnce = "read back " + std::to_string(info.TotalSize) + " bytes";
    const std::string summary = LineStartingWith("done");
    EXPECT_NE(summary.find(", exit 0, " + readBackOnce), std::string::npos) << summary;
    EXPECT_EQ(CountLines("hold"), 0u) << Seen();
    EXPECT_EQ(CountLines("log Read back error"), 0u) << Seen();
    EXPECT_EQ(DifferenceFromManifest(info, stick.Backing()), "");
}

// The corruption happens below a real file system and its page cache, as on a stick: ext4 on a
// loop device whose image lies on a stick that rots a byte.
TEST_F(StickFaultTest, AByteRottenBelowARealFileSystemIsCaughtAndWrittenAgain)
{
    if (const std::string why = LoopStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    LoopStick stick(64u << 20);
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(stick.Flash().Set("rot-at 1048581"));
    ASSERT_TRUE(Start(stick.Path()));
    EXPECT_EQ(LineStartingWith("complete"), "complete") << Seen();
    const std::string rotten = stick.Flash().Status("rotten");
    EXPECT_NE(rotten, "") << "the rot never struck";
    EXPECT_EQ(CountLines("log Read back error : "), 1u) << Seen() << "rotten at " << rotten;
    EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demo, demo.FileHostUrl()), stick.Path()), "");
    Process().Stop();
}

}  // namespace
