#include "EngineFixtures.h"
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

    bool Start(const std::string& dest)
    {
        return process.Start({TOVEK_DOWNLOAD_PATH, "--manifest", demo.LocalMapFile("data.json"), "--dest", dest,
                              "--host", demo.FileHostUrl(), "--src", std::string(demo::kMapSrc), "--ver",
                              std::string(demo::kMapVer), "--retry-wait-ms", "50"},
                             logs / "front-end.log", true);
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

}  // namespace
