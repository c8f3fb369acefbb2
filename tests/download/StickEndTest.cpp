#include "EngineFixtures.h"
#include "FrontEndRun.h"
#include "TestSticks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;

// The checks of the stick that guard the owner against a stick that lies, as the command-line
// download runs them over real file systems: they must not turn on an owner who did nothing wrong
// (a download resumed inside a large file, a set of tens of thousands of small files, a stick
// pulled out by hand), and must catch the lies a stick tells at the very end (a cache of its own,
// flash that wraps around, codes it loses).
class StickEndTest : public ::testing::Test {
protected:
    static DemoService::Options LargeFile(uint64_t size)
    {
        DemoService::Options options;
        options.largeFileSize = size;
        return options;
    }

    // The summary line of a download of service's set that ended complete.
    static std::string CompleteSummary(const DemoService& service)
    {
        const UpdateInfo info = LoadMapSet(service, service.FileHostUrl());
        const std::string total = std::to_string(info.TotalSize);
        return "done " + total + " of " + total + " bytes, " + std::to_string(info.FileCount) + " of "
               + std::to_string(info.FileCount) + " entries, exit 0, read back " + total + " bytes";
    }

    bool Start(const DemoService& service, const std::string& dest, std::vector<std::string> options)
    {
        options.insert(options.end(), {"--retry-wait-ms", "50"});
        return run.Start(service, dest, options, logs / "front-end.log");
    }

    // With the vehicle's codes, and the report that ends a complete download; with the program's
    // own scratch write, which the tests of the end's checks need whole.
    bool StartWithCodes(const DemoService& service, const std::string& dest)
    {
        return Start(service, dest,
                     {"--vin", std::string(demo::kVehicles[0].vin), "--fsc-dir", "fsc", "--report", service.BaseUrl()});
    }

    void WaitForBytesOf(const std::string& file, uint64_t bytes)
    {
        while (FileSize(file) < bytes && run.Process().Running())
            std::this_thread::sleep_for(5ms);
    }

    TempDir logs;
    FrontEndRun run;
};

// Stopped inside a large file, the download goes on where it stood: the part on the stick was read
// from it when the file was resumed and is not read again, and the rest, with the file after it,
// is read back once. The worker never waits for bytes that could settle only after more writes.
TEST_F(StickEndTest, AResumeInsideALargeFileEndsExactReadingEveryByteBackOnce)
{
    const struct {
        const char* what;
        uint64_t size;
        uint64_t held;
    } cases[] = {
        {"350 MiB of 600 MiB on the stick", 600 * kMiB, 350 * kMiB},
        {"a held part larger than the read-back may fall behind", 640 * kMiB, 560 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DemoService demo(LargeFile(c.size));
        ASSERT_TRUE(demo.Running()) << demo.StartupLog();
        ASSERT_TRUE(
            demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::StallAfter(c.held).Times(1)));
        TempDir dest;
        const std::string large = LocalPathOf(dest.Path(), demo::kLargeFile);
        ASSERT_TRUE(Start(demo, dest.Path(), kTestScratchOptions));
        WaitForBytesOf(large, c.held);
        run.Process().Stop(SIGKILL);
        ASSERT_EQ(FileSize(large), c.held);

        run.ForgetSeen();
        ASSERT_TRUE(Start(demo, dest.Path(), kTestScratchOptions));
        const std::string summary = run.LineStartingWith("done");
        const std::string expected = CompleteSummary(demo);
        EXPECT_EQ(summary.substr(0, expected.size()), expected) << run.Seen();
        EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demo, demo.FileHostUrl()), dest.Path()), "");
        run.Finish();
    }
}

// Tens of thousands of small files all lie within the bytes that a stick's cache may still hold
// until the end: none of them holds the worker, and all are read back at the end.
TEST_F(StickEndTest, SeventyThousandSmallFilesEndComplete)
{
    DemoService::Options options;
    options.extraFiles = 70000;
    options.extraFileSize = 300;
    DemoService demo(options);
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    TempDir dest;
    ASSERT_TRUE(Start(demo, dest.Path(), kTestScratchOptions));
    const std::string summary = run.LineStartingWith("done");
    const std::string expected = CompleteSummary(demo);
    EXPECT_EQ(summary.substr(0, expected.size()), expected) << summary;
    EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demo, demo.FileHostUrl()), dest.Path()), "");
}

// Pulled out by hand, a stick fails every request at once and is unmounted a moment later: told
// as pulled, never as damaged, and taken up again once it is back. One that fails and stays is
// damaged; going on tries it again.
TEST_F(StickEndTest, AStickPulledByHandIsToldAsPulledAndOneThatStaysFailingAsDamaged)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    DemoService::Options paced = LargeFile(8 * kMiB);
    paced.pace = 2 * kMiB;
    DemoService demo(paced);
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    const struct {
        const char* what;
        bool unmounted; // the desktop unmounts it 1.5 s after the pull
        std::string hold;
    } cases[] = {
        {"pulled and unmounted", true, "hold gone USB 메모리가 분리되었습니다"},
        {"failing but still mounted", false, "hold damaged USB 메모리의 데이터가 손상되었습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        run.ForgetSeen();
        ASSERT_TRUE(Start(demo, stick.Path(), kTestScratchOptions));
        WaitForBytesOf(LocalPathOf(stick.Backing(), demo::kLargeFile), 2 * kMiB);
        ASSERT_TRUE(c.unmounted ? stick.PullByHand(1500ms) : stick.Set("pulled"));
        EXPECT_EQ(run.LineStartingWith("hold"), c.hold) << run.Seen();
        if (c.unmounted) {
            ASSERT_TRUE(stick.PutBack());
        } else {
            ASSERT_TRUE(stick.Set("ok"));
            ::kill(run.Process().Pid(), SIGUSR1);
        }
        EXPECT_EQ(run.LineStartingWith("complete"), "complete") << run.Seen();
        run.Finish();
        EXPECT_EQ(run.CountLines("hold "), 1u) << run.Seen();
        EXPECT_EQ(DifferenceFromManifest(LoadMapSet(demo, demo.FileHostUrl()), stick.Backing()), "");
    }
}

// Sticks that keep every write until the very end and lose it then: a counterfeit whose
// controller answers reads of its latest writes from a cache of its own, one whose flash wraps
// around over its oldest data, one that loses the last bytes written, the codes. None is
// declared complete, and none is reported.
TEST_F(StickEndTest, LiesTheStickTellsAtTheEndAreCaught)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        uint64_t largeFileSize;
        std::function<std::string(const DemoService&)> fault;
    } cases[] = {
        {"keeps the first 6 MiB and answers reads of the last 32 MiB from its cache", 20 * kMiB,
         [](const DemoService&) { return "limbo-after " + std::to_string(6 * kMiB) + " " + std::to_string(32 * kMiB); }},
        {"flash of 300 MiB under a set of 420 MiB, wrapping around", 420 * kMiB,
         [](const DemoService&) { return "wrap " + std::to_string(300 * kMiB); }},
        // Every byte is read back right while the set is written, and the last ones after the
        // scratch write still are; the first ones are lost only as the scratch goes over them.
        {"flash of 600 MiB under a set of 400 MiB, wrapping under the scratch write", 400 * kMiB,
         [](const DemoService&) { return "wrap " + std::to_string(600 * kMiB); }},
        {"loses the codes, the last bytes written", 3 * kMiB,
         [](const DemoService& demo) {
             const uint64_t set = LoadMapSet(demo, demo.FileHostUrl()).TotalSize;
             const uint64_t zip = FileSize(demo.DataFolder() + "/files/fsc/" + std::string(demo::kVehicles[0].vin) + ".zip");
             return "limbo-after " + std::to_string(set + zip);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DemoService demo(LargeFile(c.largeFileSize));
        ASSERT_TRUE(demo.Running()) << demo.StartupLog();
        // Without the kernel's write-back cache, which a syncfs after the codes' zip is unlinked
        // does not survive.
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        ASSERT_TRUE(stick.Set(c.fault(demo)));
        run.ForgetSeen();
        ASSERT_TRUE(StartWithCodes(demo, stick.Path()));
        EXPECT_EQ(run.LineStartingWith("hold").substr(0, 12), "hold damaged") << run.Seen();
        run.Close();
        EXPECT_EQ(run.CountLines("complete"), 0u) << run.Seen();
        EXPECT_TRUE(demo.Reports().empty()) << "a stick that lies was reported complete";
    }
}

// An honest stick: no false alarm, and nothing left on it but the set and the codes: neither the
// scratch file that pushed its cache out nor the codes' zip.
TEST_F(StickEndTest, AnHonestStickHoldsTheSetAndTheCodesAndNothingElse)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    DemoService demo;
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(StartWithCodes(demo, stick.Path()));
    EXPECT_EQ(run.LineStartingWith("complete"), "complete") << run.Seen();
    const std::string summary = run.LineStartingWith("done");
    run.Finish();
    EXPECT_NE(summary.find(", scratch " + std::to_string(256 * kMiB) + " bytes"), std::string::npos) << summary;
    EXPECT_EQ(run.CountLines("hold"), 0u) << run.Seen();
    EXPECT_EQ(run.CountLines("log Read back error"), 0u) << run.Seen();
    EXPECT_EQ(demo.Reports().size(), 1u);

    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    EXPECT_EQ(DifferenceFromManifest(info, stick.Backing()), "");
    std::set<std::string> expected {"FSC", "FSC/AUTH.KEY", "FSC/CODE", "FSC/CODE/ACTIVATION.TXT"};
    for (uint32_t i = 0; i < info.FileCount; ++i)
        expected.insert(SlashedPath(info.list[i].path));
    std::set<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(stick.Backing()))
        found.insert(fs::relative(item.path(), stick.Backing()).string());
    EXPECT_EQ(found, expected);
}

}  // namespace
