#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kFaults = 60;
constexpr int kPauses = 20;

// The seed of this run: TOVEK_FAULT_SEED when set, so that a failing run can be repeated.
uint32_t Seed()
{
    if (const char* seed = std::getenv("TOVEK_FAULT_SEED"))
        return static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
    return std::random_device {}();
}

// A random misbehaviour of the file host for one file of `size` bytes, good for one or two
// requests.
DemoService::Fault RandomFault(std::mt19937& random, uint64_t size)
{
    const auto within = [&] { return std::uniform_int_distribution<uint64_t>(1, size - 1)(random); };
    const auto times = std::uniform_int_distribution<uint32_t>(1, 2)(random);
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
    case 0:
        return DemoService::Fault::DropAfter(within()).Times(times);
    case 1:
        return DemoService::Fault::StallAfter(within()).Times(1);
    case 2:
        return DemoService::Fault::Status(std::uniform_int_distribution<int>(500, 504)(random)).Times(times);
    case 3:
        return DemoService::Fault::Redirect(302).Times(1);
    default:
        return DemoService::Fault::WrongBytes().Times(times);
    }
}

// The map sets the faults strike: hundreds of MiB in files the worker fetches itself, and
// thousands of small files, most of which the look-ahead fetches.
struct MapSet {
    const char* name; // the test's name
    uint32_t extraFiles;
    uint64_t extraFileSize;
};
constexpr MapSet kMapSets[] = {
    {"FilesOf2_5MiB", 200, (5ull << 19) + 7},
    {"SmallFilesFetchedAhead", 2000, (16ull << 10) + 5},
};

class FaultInjectionTest : public ::testing::TestWithParam<MapSet> {};

INSTANTIATE_TEST_SUITE_P(MapSets, FaultInjectionTest, ::testing::ValuesIn(kMapSets),
                         [](const auto& param) { return std::string(param.param.name); });

// A map set downloaded through random faults of the file host and random pauses: at the end
// every file is exact and the page's count is the manifest's total, and at no report did the
// count hold more than the finished files and the current file's bytes on disk.
TEST_P(FaultInjectionTest, EveryFileArrivesExactAndNoByteIsCountedTwice)
{
    const uint32_t seed = Seed();
    std::printf("fault-injection seed %u (set TOVEK_FAULT_SEED=%u to repeat its faults)\n", seed, seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);

    DemoService::Options options;
    options.largeFileSize = (8u << 20) + 3;
    options.extraFiles = GetParam().extraFiles;
    options.extraFileSize = GetParam().extraFileSize;
    const DemoService demo(options);
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    const UpdateInfo info = LoadMapSet(demo, demo.FileHostUrl());

    std::vector<uint32_t> files;
    std::vector<uint64_t> finishedBytes(info.FileCount + 1, 0); // bytes of the entries before each
    for (uint32_t i = 0; i < info.FileCount; ++i) {
        const auto size = static_cast<uint32_t>(info.list[i].size);
        if (!info.list[i].isFolder && size > 1)
            files.push_back(i);
        finishedBytes[i + 1] = finishedBytes[i] + (info.list[i].isFolder ? 0 : size);
    }
    ASSERT_GE(files.size(), 200u);
    std::shuffle(files.begin(), files.end(), random);
    for (int i = 0; i < kFaults; ++i) {
        const ManifestEntry& entry = info.list[files[i]];
        ASSERT_TRUE(demo.SetFault(DemoService::MapPath(SlashedPath(entry.path)),
                                  RandomFault(random, static_cast<uint32_t>(entry.size))));
    }
    std::vector<uint64_t> pauseAt;
    for (int i = 0; i < kPauses; ++i)
        pauseAt.push_back(std::uniform_int_distribution<uint64_t>(1, info.TotalSize * 95 / 100)(random));
    std::sort(pauseAt.begin(), pauseAt.end());

    TempDir dest;
    PageRun run(info, dest.Path(), {20, 1});
    std::string broken; // the first report at which the count held bytes that are not on disk
    run.page.onReport = [&](const PageReport& report) {
        const uint32_t finished = run.progress.FinishedEntries();
        uint64_t bound = finishedBytes[finished];
        if (finished < info.FileCount && !info.list[finished].isFolder)
            bound += FileSize(LocalPathOf(dest.Path(), info.list[finished].path));
        if (broken.empty() && run.progress.DoneBytes() > bound)
            broken = "count " + std::to_string(run.progress.DoneBytes()) + " above " + std::to_string(bound)
                     + " at a report about " + report.record.name + report.text;
    };
    run.Start();

    // Pauses at random moments, as an owner's clicks would come, from a thread of their own.
    std::atomic<int> pauses {0};
    std::string moved; // a pause during which the destination changed
    std::thread owner([&] {
        std::mt19937 hold(seed + 1);
        for (const uint64_t at : pauseAt) {
            while (run.session->Running() && run.progress.DoneBytes() < at)
                std::this_thread::sleep_for(1ms);
            if (!run.session->Running())
                return;
            run.session->Pause();
            while (run.session->Running() && !run.session->HeldAtGate())
                std::this_thread::sleep_for(1ms);
            const uint64_t before = BytesOnDisk(dest.Path());
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 40)(hold)));
            if (moved.empty() && run.session->HeldAtGate() && BytesOnDisk(dest.Path()) != before)
                moved = "the destination changed during pause " + std::to_string(pauses + 1);
            run.session->Resume();
            ++pauses;
        }
    });
    const int exitCode = run.RunToEnd();
    owner.join();

    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(broken, "");
    EXPECT_EQ(moved, "");
    EXPECT_EQ(pauses, kPauses);
    EXPECT_GE(demo.GetStats().faultsApplied, 50u);
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
    EXPECT_EQ(run.progress.DoneBytes(), info.TotalSize);
    EXPECT_TRUE(run.progress.Complete());
}

}  // namespace
