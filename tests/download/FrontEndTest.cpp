#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

// The headless front end as a process of its own, the way a download is cut short in life: the
// process killed mid-way, the program started again over the same folder.
class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(demo.Running()) << demo.StartupLog(); }

    bool Start(ChildProcess& process) const
    {
        return process.Start({TOVEK_DOWNLOAD_PATH, "--manifest", demo.LocalMapFile("data.json"), "--dest",
                              dest.Path(), "--host", demo.FileHostUrl(), "--src", std::string(demo::kMapSrc),
                              "--ver", std::string(demo::kMapVer), "--retry-wait-ms", "50"},
                             logs / "front-end.log", true);
    }
    std::string Local(std::string_view relative) const { return LocalPathOf(dest.Path(), relative); }

    DemoService demo;
    TempDir dest;
    TempDir logs;
};

TEST_F(FrontEndTest, KilledDownloadStartedAgainResumesItsPartialFileAndFetchesNothingTwice)
{
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());
    const uint64_t koreaSize = ManifestEntryOf(demo, demo::kLargeFile).size;
    const uint64_t seoulKept = 300000;
    // The first file arrives whole; the second stops arriving part of the way in.
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kReceiveBufferMultipleFile),
                              DemoService::Fault::StallAfter(seoulKept).Times(1)));
    {
        ChildProcess first;
        ASSERT_TRUE(Start(first));
        while (FileSize(Local(demo::kReceiveBufferMultipleFile)) < seoulKept)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        first.Stop(SIGKILL);
    }
    ASSERT_EQ(FileSize(Local(demo::kLargeFile)), koreaSize);
    ASSERT_EQ(FileSize(Local(demo::kReceiveBufferMultipleFile)), seoulKept);
    const uint64_t sentBefore = demo.GetStats().bytesSent;
    const size_t requestsBefore = demo.Requests().size();

    ChildProcess second;
    ASSERT_TRUE(Start(second));
    std::string summary;
    while (const auto line = second.ReadLine())
        summary = *line;
    // Every byte was read back from the stick once: the whole file found there when it was
    // checked, the others after they were written. The part of the partial file that was there
    // is read twice: into the digest before the rest comes, and back with the rest.
    const std::string expected = "done " + std::to_string(info.TotalSize) + " of " + std::to_string(info.TotalSize)
                                 + " bytes, " + std::to_string(info.FileCount) + " of "
                                 + std::to_string(info.FileCount) + " entries, exit 0, read back "
                                 + std::to_string(info.TotalSize + seoulKept) + " bytes";
    EXPECT_EQ(summary.substr(0, expected.size()), expected) << ReadFile(logs / "front-end.log");
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
    // Exactly what was missing crossed the network: the whole file was checked from the stick,
    // the partial one asked for from where it stopped.
    EXPECT_EQ(demo.GetStats().bytesSent - sentBefore, info.TotalSize - koreaSize - seoulKept);
    const auto requests = demo.Requests();
    ASSERT_GT(requests.size(), requestsBefore);
    EXPECT_EQ(requests[requestsBefore].target, DemoService::MapPath("NAVI/MAP/SEOUL%2001.DAT"));
    EXPECT_EQ(requests[requestsBefore].range, "bytes=" + std::to_string(seoulKept) + "-");
}

}  // namespace
