#include "EngineFixtures.h"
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
        std::vector<std::string> argv = service.FrontEndCommand(TOVEK_DOWNLOAD_PATH, dest);
        argv.insert(argv.end(), {"--retry-wait-ms", "50"});
        if (reported)
            argv.insert(argv.end(), {"--vin", std::string(demo::kVehicles[1].vin), "--report", service.BaseUrl()});
        return process.Start(argv, logs / "front-end.log", true);
    }

    // Closes the front end as the owner closes the page, and keeps every line it printed.
    void Close()
    {
        ::kill(process.Pid(), SIGTERM);
        while (const auto line = process.ReadLine())
            seen += *line + "\n";
        process.Stop();
    }

    // How many lines of what the front end printed begin with prefix.
    size_t CountLines(const std::string& prefix) const
    {
        const std::string lines = "\n" + seen;
        const std::string start = "\n" + prefix;
        size_t count = 0;
        for (size_t at = 0; (at = lines.find(start, at)) != std::string::npos; ++at)
            ++count;
        return count;
    }

    // The first line that begins with prefix; the lines before it are kept in `seen`.
    std::string LineStartingWith(const std::string& prefix)
    {
        while (const auto line = process.ReadLine()) {
            seen += *line + "\n";
            if (line->rfind(prefix, 0) == 0)
                return *line;
        }
        return "(no line \"" + prefix + "\"; the front end ended)";
    }

    void WaitForBytesOf(const std::string& file, uint64_t bytes) const
    {
        while (FileSize(file) < bytes && process.Running())
            std::this_thread::sleep_for(5ms);
    }

    // While held, the front end neither asks the file host for anything nor spends CPU.
    void ExpectStandingStill()
    {
        const size_t requests = demo.Requests().size();
        const long ticks = CpuTicks(process.Pid());
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(demo.Requests().size(), requests);
        EXPECT_LE(CpuTicks(process.Pid()) - ticks, 5) << "clock ticks of CPU in a second of waiting";
    }

    void ExpectCompleteOn(const std::string& folder)
    {
        const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
        const std::string total = std::to_string(info.TotalSize);
        const std::string entries = std::to_string(info.FileCount);
        const std::string expected =
            "done " + total + " of " + total + " bytes, " + entries + " of " + entries + " entries, exit 0";
        EXPECT_EQ(LineStartingWith("done").substr(0, expected.size()), expected) << seen;
        EXPECT_EQ(DifferenceFromManifest(info, folder), "");
    }

    DemoService demo {Paced()};
    TempDir logs;
    ChildProcess process;
    std::string seen;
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
        seen.clear();
        ASSERT_TRUE(Start(stick.Path()));
        EXPECT_EQ(LineStartingWith("hold").substr(0, c.hold.size()), c.hold) << seen;
        EXPECT_EQ(("\n" + seen).find("\nerror "), std::string::npos) << "told as a network error:\n" << seen;
        ExpectStandingStill();

        // Room made, the switch flipped back: the owner presses go on.
        ASSERT_TRUE(stick.Set("ok"));
        ::kill(process.Pid(), SIGUSR1);
        ExpectCompleteOn(stick.Backing());
        process.Stop();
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
        seen.clear();
        ASSERT_TRUE(Start(stick.Path()));
        WaitForBytesOf(LocalPathOf(stick.Backing(), demo::kLargeFile), 1u << 20);
        ASSERT_TRUE(stick.Set(fault));
        EXPECT_EQ(LineStartingWith("hold").substr(0, 9), "hold gone") << seen;
        ASSERT_TRUE(stick.Set("ok"));
        ExpectCompleteOn(stick.Backing());
        process.Stop();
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
    EXPECT_EQ(LineStartingWith("hold").substr(0, 9), "hold gone") << seen;
    // The empty mount point left behind is not the stick: nothing is written there.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(FileExists(stick.Path() + "/NAVI"));
    ASSERT_TRUE(stick.PutIn());
    ExpectCompleteOn(stick.Path());
}

// A stick that says it stored every byte and gives back something else: a counterfeit past its
// real capacity, or worn flash. The kernel keeps what was written in its cache, so only a read
// that gets past the cache sees what the stick holds.
TEST_F(StickFaultTest, AStickThatGivesBackOtherThanItWasGivenIsCaught)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        std::string fault;
        bool damaged;        // the stick is to blame, rather than one bad write
        bool writebackCache; // the kernel caches every byte; else the pages that one write filled
    } cases[] = {
        {"a counterfeit keeps zeros past its real capacity", "limbo-after 1500000", true, true},
        // The rot strikes in the first page of a block, which the cache keeps. (With the kernel's
        // write-back cache, the test file system fails the times of a file deleted and written
        // anew, which a real stick does not.)
        {"worn flash stores one byte wrong", "rot-at 1048581", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DemoService demoOfThisCase {Paced()};
        FaultyStick stick(c.writebackCache);
        ASSERT_EQ(stick.Problem(), "");
        ASSERT_TRUE(stick.Set(c.fault));
        seen.clear();
        ASSERT_TRUE(Start(demoOfThisCase, stick.Path(), true));
        if (!c.damaged) {
            // Written again, read back as written, and complete.
            EXPECT_EQ(LineStartingWith("complete"), "complete") << seen;
            EXPECT_EQ(CountLines("log Read back error : "), 1u) << seen;
            EXPECT_EQ(CountLines("hold"), 0u) << seen;
            EXPECT_NE(stick.Status("rotten"), "");
            EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demoOfThisCase, demoOfThisCase.FileHostUrl()), stick.Backing()), "");
            EXPECT_EQ(demoOfThisCase.Reports().size(), 1u);
            process.Stop();
            continue;
        }
        EXPECT_EQ(LineStartingWith("hold").substr(0, 12), "hold damaged") << seen;
        // Held like the other faults of the stick: nothing asked of the host, no CPU spent.
        const size_t requests = demoOfThisCase.Requests().size();
        const long ticks = CpuTicks(process.Pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(demoOfThisCase.Requests().size(), requests);
        EXPECT_LE(CpuTicks(process.Pid()) - ticks, 10) << "clock ticks of CPU in 2.5 s of waiting";
        EXPECT_TRUE(demoOfThisCase.Reports().empty()) << "a damaged stick was reported complete";

        // An honest stick in its place is taken up by itself, from the first entry.
        ASSERT_TRUE(stick.ReplaceWithHonestStick(64u << 20));
        EXPECT_EQ(LineStartingWith("complete"), "complete") << seen;
        EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demoOfThisCase, demoOfThisCase.FileHostUrl()), stick.Path()), "");
        EXPECT_EQ(demoOfThisCase.Reports().size(), 1u);
        EXPECT_EQ(CountLines("hold"), 1u) << seen;
        process.Stop();
    }
}

// A counterfeit whose real capacity ends inside the last file written: that file is no more done
// than the others were, so the page does not show everything done while the stick is held.
TEST_F(StickFaultTest, AStickThatLosesTheLastFileIsNotShownAsAllDone)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick(true);
    ASSERT_EQ(stick.Problem(), "");
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    ASSERT_TRUE(stick.Set("limbo-after " + std::to_string(info.TotalSize - 100)));
    ASSERT_TRUE(Start(stick.Path()));
    EXPECT_EQ(LineStartingWith("hold").substr(0, 12), "hold damaged") << seen;
    Close();
    const size_t summary = seen.find("\ndone ");
    ASSERT_NE(summary, std::string::npos) << seen;
    const uint64_t done = std::stoull(seen.substr(summary + 6));
    EXPECT_LT(done, info.TotalSize) << seen.substr(summary + 1);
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
    EXPECT_EQ(LineStartingWith("hold").substr(0, 12), "hold damaged") << seen;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ExpectStandingStill();
    Close();
    EXPECT_EQ(CountLines("pass "), 1u) << seen;
    EXPECT_EQ(CountLines("hold "), 1u) << seen;

    // Going on tries the same stick again, once it writes again.
    ASSERT_TRUE(stick.Set("ok"));
    seen.clear();
    ASSERT_TRUE(Start(stick.Path()));
    ExpectCompleteOn(stick.Backing());
    process.Stop();
}

// An honest stick: every byte written is read back once, and nothing is taken for a fault.
TEST_F(StickFaultTest, AnHonestStickIsReadBackOnceWithoutAFalseAlarm)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick(true);
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(Start(stick.Path()));
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    const std::string readBackOnce = "read back " + std::to_string(info.TotalSize) + " bytes";
    const std::string summary = LineStartingWith("done");
    EXPECT_NE(summary.find(", exit 0, " + readBackOnce), std::string::npos) << summary;
    EXPECT_EQ(CountLines("hold"), 0u) << seen;
    EXPECT_EQ(CountLines("log Read back error"), 0u) << seen;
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
    EXPECT_EQ(LineStartingWith("complete"), "complete") << seen;
    EXPECT_NE(stick.Flash().Status("rotten"), "") << "the rot never struck";
    EXPECT_EQ(CountLines("log Read back error : "), 1u) << seen;
    EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demo, demo.FileHostUrl()), stick.Path()), "");
    process.Stop();
}

}  // namespace
