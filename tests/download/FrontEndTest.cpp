#include "EngineFixtures.h"
#include "FatStick.h"
#include "MapRoom.h"
#include "TestManifests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

namespace {

// The headless front end as a process of its own, the way a download is cut short in life: the
// process killed mid-way, the program started again over the same folder.
class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(demo.Running()) << demo.StartupLog(); }

    bool Start(ChildProcess& process) const
    {
        std::vector<std::string> argv = demo.FrontEndCommand(TOVEK_DOWNLOAD_PATH, dest.Path());
        argv.insert(argv.end(), {"--retry-wait-ms", "50"});
        argv.insert(argv.end(), kTestScratchOptions.begin(), kTestScratchOptions.end());
        return process.Start(argv, logs / "front-end.log", true);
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
    // checked, the part of the partial file into the digest before the rest came, and the others
    // after they were written.
    const std::string expected = "done " + std::to_string(info.TotalSize) + " of " + std::to_string(info.TotalSize)
                                 + " bytes, " + std::to_string(info.FileCount) + " of "
                                 + std::to_string(info.FileCount) + " entries, exit 0, read back "
                                 + std::to_string(info.TotalSize) + " bytes";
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

// A file host that never serves the right bytes, a stale object of the right length or a shorter
// one: every try waits like one after a network error, so the host is asked once a wait and the
// output stays small, and the download never ends as complete.
TEST_F(FrontEndTest, AHostThatNeverServesTheRightBytesIsAskedOnceAWait)
{
    using namespace std::chrono_literals;
    constexpr auto kWait = 300ms;
    constexpr auto kRun = 3s;
    const std::string seoul = DemoService::MapPath(demo::kReceiveBufferMultipleFile);
    const struct {
        const char* what;
        DemoService::Fault fault;
    } cases[] = {
        {"wrong bytes", DemoService::Fault::WrongBytes()},
        {"a shorter object", DemoService::Fault::Short(ManifestEntryOf(demo, demo::kReceiveBufferMultipleFile).size / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ASSERT_TRUE(demo.SetFault(seoul, c.fault));
        const size_t requestsBefore = demo.Requests().size();
        ChildProcess process;
        std::vector<std::string> argv = demo.FrontEndCommand(TOVEK_DOWNLOAD_PATH, folder.Path());
        argv.insert(argv.end(), {"--retry-wait-ms", std::to_string(std::chrono::milliseconds(kWait).count())});
        argv.insert(argv.end(), kTestScratchOptions.begin(), kTestScratchOptions.end());
        ASSERT_TRUE(process.Start(argv, logs / "front-end.log", true));
        std::this_thread::sleep_for(kRun);
        ::kill(process.Pid(), SIGTERM);
        std::vector<std::string> lines;
        while (const auto line = process.ReadLine())
            lines.push_back(*line);
        process.Stop();

        const auto requests = demo.Requests();
        const size_t asked = std::count_if(requests.begin() + static_cast<long>(requestsBefore), requests.end(),
                                           [&](const DemoService::Request& request) {
                                               return request.target == DemoService::MapPath("NAVI/MAP/SEOUL%2001.DAT");
                                           });
        // Up to three tries come at once (fetched ahead, the rest asked for, fetched afresh, each a
        // new fact about the file on the stick); every later one follows a wait.
        EXPECT_GE(asked, 2u);
        EXPECT_LE(asked, static_cast<size_t>(kRun / kWait) + 3);
        EXPECT_LE(lines.size(), 4 * asked + 20);
        const auto checks = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("error File check error : ", 0) == 0;
        });
        EXPECT_GE(static_cast<size_t>(checks) + 3, asked) << "each failed try is told once";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "complete"), 0);
        const std::string all = std::to_string(LoadMapSet(demo, demo.FileHostUrl()).FileCount);
        EXPECT_EQ(lines.back().find(" " + all + " of " + all + " entries"), std::string::npos) << lines.back();
        ASSERT_TRUE(demo.ClearFaults());
    }
}

// A set that can never be written into the destination is refused before the first byte, in its
// own words, never held as a full stick that freeing room would mend: the front end says why and
// ends, nothing is asked of the host and nothing is written. On FAT: a file of 4 GiB (which the
// manifest names without the host having it), more clusters than the stick has, more entries in
// one folder than FAT holds; elsewhere, more than the disk holds.
TEST_F(FrontEndTest, ASetThatCanNeverFitIsRefusedBeforeTheFirstByte)
{
    const struct {
        const char* what;
        std::optional<std::vector<std::string>> fat; // mkfs.fat's options; none: this test's folder
        std::string manifest;
        std::string status;
        std::string message;
    } cases[] = {
        {"a file of 4 GiB on FAT32", std::vector<std::string> {"-s", "8"}, ManifestOfOneFile(4ull << 30),
         "4GB 이상의 파일을 저장할 수 없습니다", kTooLargeForFat32Text},
        {"more clusters than the stick has", std::vector<std::string> {"-s", "64"},
         ManifestOfFiles(21, 100, 1024, "F%05u.BIN"), kSetLargerThanStick.status, kSetLargerThanStick.message},
        {"more entries in one folder than FAT holds", std::vector<std::string> {"-s", "8"},
         ManifestOfFiles(1, 16400, 0, "%05u of the long-named set.dat"), kFolderOverFatLimit.status,
         kFolderOverFatLimit.message},
        {"more than the disk holds", std::nullopt, ManifestOfOneFile(1ull << 60), kSetLargerThanStick.status,
         kSetLargerThanStick.message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fat && !FatStick::SkipReason().empty()) {
            std::cout << "skipped: " << FatStick::SkipReason() << "\n";
            continue;
        }
        std::optional<FatStick> stick;
        if (c.fat) {
            stick.emplace(64u << 20, FatStick::Making {*c.fat, {}});
            ASSERT_EQ(stick->Problem(), "");
        }
        const std::string folder = stick ? stick->Path() : dest.Path();
        const std::string manifest = logs / "data.json";
        WriteFile(manifest, c.manifest);
        const size_t requestsBefore = demo.Requests().size();
        ChildProcess process;
        std::vector<std::string> argv = demo.FrontEndCommand(TOVEK_DOWNLOAD_PATH, folder);
        argv.insert(argv.end(), {"--manifest", manifest});
        ASSERT_TRUE(process.Start(argv, logs / "front-end.log", true));
        std::string printed;
        while (const auto line = process.ReadLine())
            printed += *line + "\n";
        EXPECT_NE(printed.find("status " + c.status + "\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("failure " + c.message + "\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("pass "), std::string::npos) << printed;
        EXPECT_EQ(printed.find("hold "), std::string::npos) << printed;
        EXPECT_NE(printed.find("done 0 of 0 bytes, 0 of "), std::string::npos) << printed;
        EXPECT_EQ(demo.Requests().size(), requestsBefore);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

}  // namespace
