#include "EngineFixtures.h"
#include "LookAhead.h"
#include "TestSticks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSmallFiles = 300;

// The small files fetched ahead of the worker, through the headless front end against a file
// host that holds every reply 20 ms, as a distant one does: hundreds of small files, a few of
// them fetched while the worker is on another.
class LookAheadTest : public ::testing::Test {
protected:
    static DemoService::Options Distant()
    {
        DemoService::Options options;
        options.largeFileSize = (1u << 20) + 5;
        options.extraFiles = kSmallFiles;
        options.extraFileSize = (16u << 10) + 3;
        options.latencyMs = 20;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(demo.Running()) << demo.StartupLog();
        info = LoadMapSet(demo, demo.FileHostUrl());
        finishedBytes.assign(info.FileCount + 1, 0);
        for (uint32_t i = 0; i < info.FileCount; ++i)
            finishedBytes[i + 1] = finishedBytes[i] + (info.list[i].isFolder ? 0 : static_cast<uint32_t>(info.list[i].size));
    }

    bool Start(ChildProcess& process) const
    {
        std::vector<std::string> argv = demo.FrontEndCommand(TOVEK_DOWNLOAD_PATH, dest.Path());
        argv.insert(argv.end(), {"--retry-wait-ms", "50", "--progress"});
        argv.insert(argv.end(), kTestScratchOptions.begin(), kTestScratchOptions.end());
        return process.Start(argv, logs / "front-end.log", true);
    }

    // Reads the front end's output until a line begins with prefix (or to its end: then the
    // last line). Every progress report on the way is held against the count's bound: never
    // more than the finished entries and the whole of the current one.
    std::string ReadUntil(ChildProcess& process, const std::string& prefix = {})
    {
        std::string last;
        while (const auto line = process.ReadLine()) {
            last = *line;
            CheckCount(last);
            if (!prefix.empty() && last.rfind(prefix, 0) == 0)
                break;
        }
        return last;
    }

    // Reads progress reports until the worker has finished `entries` entries.
    void ReadUntilFinished(ChildProcess& process, uint32_t entries)
    {
        while (const auto line = process.ReadLine()) {
            if (CheckCount(*line) >= entries)
                return;
        }
    }

    std::string Complete() const
    {
        const std::string total = std::to_string(info.TotalSize);
        const std::string entries = std::to_string(info.FileCount);
        return "done " + total + " of " + total + " bytes, " + entries + " of " + entries + " entries, exit 0";
    }

    // Where the requests for the file stand among all requests, in the order they came.
    std::vector<size_t> RequestsFor(std::string_view relative) const
    {
        const auto requests = demo.Requests();
        std::vector<size_t> found;
        for (size_t i = 0; i < requests.size(); ++i)
            if (requests[i].target == DemoService::MapPath(relative))
                found.push_back(i);
        return found;
    }

    DemoService demo {Distant()};
    UpdateInfo info;
    std::vector<uint64_t> finishedBytes; // bytes of the entries before each
    TempDir dest;
    TempDir logs;
    std::string broken; // the first report whose count held more than it may

private:
    // The finished entries a progress line tells; 0 for any other line.
    uint32_t CheckCount(const std::string& line)
    {
        const size_t at = line.rfind(", done ");
        if (line.rfind("progress ", 0) != 0 || at == std::string::npos)
            return 0;
        unsigned long long done = 0;
        unsigned entries = 0;
        if (std::sscanf(line.c_str() + at, ", done %llu, entries %u", &done, &entries) != 2 || entries > info.FileCount)
            return 0;
        uint64_t bound = finishedBytes[entries];
        if (entries < info.FileCount)
            bound += static_cast<uint32_t>(info.list[entries].size);
        if (broken.empty() && done > bound)
            broken = line + " (at most " + std::to_string(bound) + ")";
        return entries;
    }
};

TEST_F(LookAheadTest, FilesFetchedAheadArriveExactAreReadBackOnceAndAWrongOneIsFetchedAgain)
{
    const std::string wrong = demo::ExtraFilePath(kSmallFiles / 2);
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(wrong), DemoService::Fault::WrongBytes().Times(1)));
    ChildProcess process;
    ASSERT_TRUE(Start(process));
    // Every file written is read back from the stick once, those fetched ahead too; nothing else is read.
    const std::string readBackOnce = Complete() + ", read back " + std::to_string(info.TotalSize) + " bytes";
    EXPECT_EQ(ReadUntil(process).substr(0, readBackOnce.size()), readBackOnce) << ReadFile(logs / "front-end.log");
    EXPECT_EQ(broken, "");
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
    // Caught when the worker got to it and fetched once more; the file after it only once. When
    // the file after it is asked for depends on how busy the connections are, so its order
    // against the second fetch is not fixed.
    EXPECT_EQ(RequestsFor(wrong).size(), 2u);
    EXPECT_EQ(RequestsFor(demo::ExtraFilePath(kSmallFiles / 2 + 1)).size(), 1u);
}

TEST_F(LookAheadTest, PauseHoldsEveryConnectionAndResumeEndsExact)
{
    ChildProcess process;
    ASSERT_TRUE(Start(process));
    ReadUntilFinished(process, info.FileCount / 3);
    ::kill(process.Pid(), SIGUSR2);
    ASSERT_EQ(ReadUntil(process, "paused"), "paused");
    // A request already under way when the pause came may still be answered into its socket;
    // after that nothing is asked for and nothing reaches the destination.
    const size_t requests = RequestsOnceStill(demo);
    const uint64_t bytes = BytesOnDisk(dest.Path());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(demo.Requests().size(), requests);
    EXPECT_EQ(BytesOnDisk(dest.Path()), bytes);
    ::kill(process.Pid(), SIGUSR2);
    EXPECT_EQ(ReadUntil(process).substr(0, Complete().size()), Complete()) << ReadFile(logs / "front-end.log");
    EXPECT_EQ(broken, "");
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
}

TEST_F(LookAheadTest, KilledWhileFilesAreFetchedAheadThenStartedAgainEndsExact)
{
    {
        ChildProcess first;
        ASSERT_TRUE(Start(first));
        ReadUntilFinished(first, info.FileCount / 2);
        first.Stop(SIGKILL);
    }
    ChildProcess second;
    ASSERT_TRUE(Start(second));
    EXPECT_EQ(ReadUntil(second).substr(0, Complete().size()), Complete()) << ReadFile(logs / "front-end.log");
    EXPECT_EQ(broken, "");
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
}

// A stick pulled while files are fetched ahead: its mount point stays behind as a folder of the
// file system below, and another stick may be put in its place. Neither is the pass's
// destination, even where it holds the manifest's folders as a stick written before would:
// nothing fetched ahead goes there. The connections have taken their files and stand at the
// paused owner's gate when the stick goes.
TEST(LookAheadStickTest, NothingIsFetchedAheadIntoAFolderThatIsNoLongerThePasssStick)
{
    if (const std::string why = TmpfsStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    constexpr int kSmall = 20;
    DemoService demo;
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    const std::string served = demo.DataFolder() + std::string(demo::kFilesPath) + "/" + std::string(demo::kMapSrc)
                               + "/" + std::string(demo::kMapVer) + "/F";
    std::filesystem::create_directories(served);
    std::string list = R"("F":{"type":"D")";
    for (int i = 0; i < kSmall; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "S%03d.DAT", i);
        WriteFile(served + "/" + name, std::string(16u << 10, 's'));
        list += std::string(R"(,")") + name + R"(":{"type":"F","value":[16384,""]})";
    }
    UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    ASSERT_EQ(info.LoadManifestText(R"({"Version":"v","TotalSize":327680,"FileCount":)" + std::to_string(kSmall + 1)
                                    + R"(,"list":{)" + list + "}}}"),
              0);

    for (const bool putIn : {false, true}) {
        SCOPED_TRACE(putIn ? "another stick in its place" : "the mount point left behind");
        TmpfsStick stick(64u << 20);
        ASSERT_EQ(stick.Problem(), "");
        const std::string dest = stick.Path() + "/";
        std::filesystem::create_directories(dest + "F");
        const std::optional<FolderIdentity> identity = IdentityOf(dest);
        ASSERT_TRUE(identity.has_value());
        SuspendGate gate;
        gate.Suspend();
        {
            StickCheck check(info, dest, gate, identity, {false, 0, nullptr});
            LookAhead ahead(info, dest, *identity, gate, LookAhead::kConnections, 60, check);
            // The worker stands at the folder: the connections take the files after it and wait
            // at the gate.
            ahead.Reach(0, [] { return true; });
            while (gate.Held() < LookAhead::kConnections)
                std::this_thread::sleep_for(2ms);
            ASSERT_TRUE(stick.Pull());
            if (putIn) {
                ASSERT_TRUE(stick.PutIn());
            }
            std::filesystem::create_directories(dest + "F");
            gate.Resume();
            std::this_thread::sleep_for(1s);
        }
        size_t files = 0;
        for (const auto& item : std::filesystem::recursive_directory_iterator(stick.Path()))
            files += item.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 0u) << "written into a folder that was not the pass's stick";
    }
}

}  // namespace
