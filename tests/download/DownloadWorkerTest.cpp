#include "DownloadWorker.h"
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <thread>

namespace {

using Kind = PageReport::Kind;

std::string EndLog(const std::string& url, long result)
{
    return "End file download : " + url + ", " + std::to_string(result);
}

uint64_t Credited(const std::vector<PageReport>& reports)
{
    uint64_t bytes = 0;
    for (const auto& report : reports)
        bytes += report.record.count;
    return bytes;
}

// What this process has read from files so far (rchar of /proc/self/io).
uint64_t BytesReadByThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

std::string OwnName(std::string_view relative)
{
    return std::filesystem::path(relative).filename().string();
}

// The demo's map set served by one host, its manifest, and a destination to fetch it into.
class MapSetOnHost {
protected:
    void Serve(HostKind kind)
    {
        host = StartFileHost(kind);
        ASSERT_EQ(host->Problem(), "");
        info = LoadMapSet(host->Demo(), host->FilesUrl());
        ASSERT_GT(info.FileCount, 0u);
    }

    std::string Local(std::string_view relative) const { return LocalPathOf(dest.Path(), relative); }
    std::string Served(std::string_view relative) const { return host->Demo().LocalMapFile(relative); }
    uint64_t SizeOf(std::string_view relative) const { return ManifestEntryOf(host->Demo(), relative).size; }

    std::unique_ptr<FileHost> host;
    UpdateInfo info;
    TempDir dest;
};

// Runs the worker over the demo's map set, served by the demo service or by nginx.
class WorkerOnHostTest : public ::testing::TestWithParam<HostKind>, protected MapSetOnHost {
protected:
    void SetUp() override
    {
        if (GetParam() == HostKind::Nginx && NginxServer::Binary().empty())
            GTEST_SKIP() << "nginx is not installed; the engine is checked against the demo service only";
        Serve(GetParam());
    }
};

TEST_P(WorkerOnHostTest, FreshDownloadMakesEveryFolderAndFileAndCountsEachByteOnce)
{
    PageRun run(info, dest.Path());
    run.Start();
    EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFinished);
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
    EXPECT_EQ(run.progress.DoneBytes(), info.TotalSize);
    EXPECT_TRUE(run.progress.Complete());

    std::vector<std::string> expectedLogs;
    for (uint32_t i = 0; i < info.FileCount; ++i)
        if (!info.list[i].isFolder)
            expectedLogs.push_back(EndLog(host->MapUrl(SlashedPath(info.list[i].path)), 0));
    expectedLogs.push_back("End of thread...");
    EXPECT_EQ(run.page.Texts(Kind::Log), expectedLogs);
    EXPECT_TRUE(run.page.Texts(Kind::Error).empty());

    // Each file's chunks add up to it; the first names it, the last says its check begins.
    const auto korea = run.page.ProgressOf("KOREA.MAP");
    ASSERT_GT(korea.size(), 1u);
    EXPECT_TRUE(korea.front().credit.firstOfFile);
    EXPECT_TRUE(korea.back().credit.fileComplete);
    EXPECT_EQ(Credited(korea), SizeOf(demo::kLargeFile));
}

TEST_P(WorkerOnHostTest, WhatIsOnDiskIsKeptResumedOrFetchedAfresh)
{
    const uint64_t seoulKept = 100000;
    const uint64_t koreanKept = 5000;
    std::filesystem::create_directories(Local("NAVI/MAP"));
    std::filesystem::create_directories(Local("NAVI/POI"));
    // Present and correct; short; longer than the manifest says; short with wrong bytes.
    std::filesystem::copy_file(Served(demo::kLargeFile), Local(demo::kLargeFile));
    WriteFile(Local(demo::kReceiveBufferMultipleFile), FirstBytes(Served(demo::kReceiveBufferMultipleFile), seoulKept));
    WriteFile(Local(demo::kTextFile), ReadFile(Served(demo::kTextFile)) + "an older, longer version");
    WriteFile(Local(demo::kKoreanFile), std::string(koreanKept, 'x'));

    PageRun run(info, dest.Path());
    run.Start();
    EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFinished);
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
    EXPECT_EQ(run.progress.DoneBytes(), info.TotalSize);
    EXPECT_TRUE(run.progress.Complete());

    // Present and correct: credited once, after its check, and not fetched.
    const auto korea = run.page.ProgressOf("KOREA.MAP");
    ASSERT_EQ(korea.size(), 1u);
    EXPECT_EQ(korea[0].record.count, SizeOf(demo::kLargeFile));
    EXPECT_TRUE(korea[0].credit.fileComplete);
    // Short: what is on disk is credited first, then only the rest is fetched.
    const auto seoul = run.page.ProgressOf(OwnName(demo::kReceiveBufferMultipleFile));
    ASSERT_GT(seoul.size(), 1u);
    EXPECT_EQ(seoul[0].record.count, seoulKept);
    EXPECT_EQ(seoul[0].record.total, SizeOf(demo::kReceiveBufferMultipleFile));
    EXPECT_EQ(Credited(seoul), SizeOf(demo::kReceiveBufferMultipleFile));
    // Short with wrong bytes: resumed, failed its check, taken back and fetched afresh.
    const auto korean = run.page.ProgressOf(OwnName(demo::kKoreanFile));
    EXPECT_EQ(korean[0].record.count, koreanKept);
    EXPECT_EQ(Credited(korean), 2 * SizeOf(demo::kKoreanFile));
    // Fresh transfers alone log their end: the empty file, the one fetched afresh after its
    // failed check, and the one that was too long.
    const std::vector<std::string> fresh {EndLog(host->MapUrl(demo::kEmptyFile), 0),
                                          EndLog(host->MapUrl(demo::kKoreanFile), 0),
                                          EndLog(host->MapUrl(demo::kTextFile), 0), "End of thread..."};
    EXPECT_EQ(run.page.Texts(Kind::Log), fresh);
}

INSTANTIATE_TEST_SUITE_P(Hosts, WorkerOnHostTest, ::testing::Values(HostKind::Demo, HostKind::Nginx),
                         [](const auto& test) { return HostName(test.param); });

TEST(WorkerTest, EmptyManifestEndsAtOnceAndIsComplete)
{
    UpdateInfo info;
    TempDir dest;
    PageRun run(info, dest.Path());
    run.Start();
    EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFinished);
    EXPECT_EQ(run.page.Texts(Kind::Log), std::vector<std::string> {"End of thread..."});
    EXPECT_TRUE(run.progress.Tick().complete);
}

// Faults of the demo service, and the worker stopped at chosen moments.
class WorkerFaultTest : public ::testing::Test, protected MapSetOnHost {
protected:
    void SetUp() override { Serve(HostKind::Demo); }

    bool SetFault(std::string_view relative, const DemoService::Fault& fault) const
    {
        return host->Demo().SetFault(DemoService::MapPath(relative), fault);
    }
};

TEST_F(WorkerFaultTest, FileThatFailsItsCheckIsFetchedAgainAfterTheWaitUntilItIsRight)
{
    ASSERT_TRUE(SetFault(demo::kReceiveBufferMultipleFile, DemoService::Fault::WrongBytes().Times(2)));
    // The worker's own check of what it fetched: nothing is fetched ahead of it here (the
    // look-ahead's tests catch a wrong file fetched ahead).
    DownloadSession::Tuning alone = kTestTuning;
    alone.lookAheadConnections = 0;
    PageRun run(info, dest.Path(), alone);
    run.Start();
    EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFinished);
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
    EXPECT_EQ(run.progress.DoneBytes(), info.TotalSize);
    // Three fresh transfers, each counted once; each failed check is told once, like a network
    // error, and waited for before the next.
    const std::string url = host->MapUrl(demo::kReceiveBufferMultipleFile);
    const auto logs = run.page.Texts(Kind::Log);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), EndLog(url, 0)), 3);
    const auto errors = run.page.Texts(Kind::Error);
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& error : errors)
        EXPECT_EQ(error.rfind("File check error : " + url + ", " + std::to_string(SizeOf(demo::kReceiveBufferMultipleFile)) + ", ", 0), 0u)
            << error;
    EXPECT_EQ(Credited(run.page.ProgressOf(OwnName(demo::kReceiveBufferMultipleFile))),
              3 * SizeOf(demo::kReceiveBufferMultipleFile));
}

TEST_F(WorkerFaultTest, TransferErrorIsReportedAndRetriedAfterTheWaitFromWhatIsOnDisk)
{
    const struct {
        const char* name;
        DemoService::Fault fault;
        long result;
        uint64_t kept; // what the retry finds on disk
    } cases[] = {
        {"dropped connection", DemoService::Fault::DropAfter(600000), CURLE_PARTIAL_FILE, 600000},
        {"stall", DemoService::Fault::StallAfter(300000), CURLE_OPERATION_TIMEDOUT, 300000},
        {"server error", DemoService::Fault::Status(500), CURLE_HTTP_RETURNED_ERROR, 0},
        {"redirection, whose page is not stored", DemoService::Fault::Redirect(302), CURLE_HTTP_RETURNED_ERROR, 0},
    };
    const std::string url = host->MapUrl(demo::kLargeFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dest.Path() + "/NAVI");
        ASSERT_TRUE(SetFault(demo::kLargeFile, c.fault.Times(1)));
        PageRun run(info, dest.Path());
        run.Start();
        EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFinished);
        EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
        EXPECT_EQ(run.progress.DoneBytes(), info.TotalSize);
        EXPECT_EQ(run.page.Texts(Kind::Error),
                  std::vector<std::string> {"File download error : " + url + ", " + std::to_string(c.result)});
        EXPECT_EQ(run.page.Texts(Kind::Log).front(), EndLog(url, c.result));
        // After the error report the file's credit starts again from what the retry finds on disk.
        const auto& reports = run.page.Reports();
        const auto error = std::find_if(reports.begin(), reports.end(),
                                        [](const PageReport& report) { return report.kind == Kind::Error; });
        ASSERT_NE(error, reports.end());
        ASSERT_EQ((error + 1)->kind, Kind::Progress);
        EXPECT_TRUE((error + 1)->credit.firstOfFile);
        EXPECT_EQ((error + 1)->record.count, c.kept);
    }
}

TEST_F(WorkerFaultTest, FolderThatCannotBeMadeEndsTheWorkerWithItsText)
{
    WriteFile(dest / "NAVI", "a file where a folder belongs");
    PageRun run(info, dest.Path());
    run.Start();
    EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFolderFailed);
    EXPECT_EQ(run.page.Texts(Kind::Error),
              std::vector<std::string> {"폴더 생성에 실패했습니다 : NAVI\\MAP, " + std::to_string(ENOTDIR)});
    EXPECT_TRUE(run.page.Texts(Kind::Log).empty());
    EXPECT_FALSE(FileExists(Local(demo::kTextFile)));
}

TEST_F(WorkerFaultTest, CancelDuringATransferEndsTheWorkerAndKeepsThePartialFile)
{
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "resumed transfer" : "fresh transfer");
        std::filesystem::remove_all(dest.Path() + "/NAVI");
        if (resumed) {
            std::filesystem::create_directories(Local("NAVI/MAP"));
            WriteFile(Local(demo::kLargeFile), FirstBytes(Served(demo::kLargeFile), 1000));
        }
        PageRun run(info, dest.Path());
        uint64_t credited = 0;
        run.page.onReport = [&](const PageReport& report) {
            credited += report.record.count;
            if (report.kind == Kind::Progress && credited >= (1 << 20) && credited - report.record.count < (1 << 20))
                run.session->Cancel();
        };
        run.Start();
        EXPECT_EQ(run.RunToEnd(), DownloadWorker::kCancelledInTransfer);
        const uint64_t kept = FileSize(Local(demo::kLargeFile));
        EXPECT_EQ(kept, credited);
        EXPECT_LT(kept, SizeOf(demo::kLargeFile));
        EXPECT_EQ(ReadFile(Local(demo::kLargeFile)), FirstBytes(Served(demo::kLargeFile), kept));
        const auto logs = run.page.Texts(Kind::Log);
        if (resumed)
            EXPECT_EQ(logs, std::vector<std::string> {"Cancel event occurred - 2."});
        else
            EXPECT_EQ(logs, (std::vector<std::string> {EndLog(host->MapUrl(demo::kLargeFile), -1),
                                                        "Cancel event occurred - 1."}));
        // The worker never got to the next file (which may have been fetched ahead meanwhile).
        EXPECT_TRUE(run.page.ProgressOf(OwnName(demo::kReceiveBufferMultipleFile)).empty());
    }
}

// A host that answers a resume with the whole file would otherwise fail that file forever.
TEST_F(WorkerFaultTest, PartialFileOnAHostThatIgnoresRangesIsFetchedAfreshAndCountedOnce)
{
    std::filesystem::create_directories(Local("NAVI/MAP"));
    WriteFile(Local(demo::kLargeFile), FirstBytes(Served(demo::kLargeFile), 100000));
    ASSERT_TRUE(SetFault(demo::kLargeFile, DemoService::Fault::IgnoreRange()));
    PageRun run(info, dest.Path());
    run.Start();
    EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFinished);
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
    EXPECT_TRUE(run.page.Texts(Kind::Error).empty());
    EXPECT_EQ(run.progress.DoneBytes(), info.TotalSize);
    std::vector<std::string> ranges;
    for (const auto& request : host->Demo().Requests())
        if (request.target == DemoService::MapPath("NAVI/MAP/KOREA.MAP"))
            ranges.push_back(request.range);
    EXPECT_EQ(ranges, (std::vector<std::string> {"bytes=100000-", ""}));
}

// Reset or close during the check of a large file found on disk, or of the part of a partial
// one that is digested before the rest is fetched: the check stops at its next block instead of
// reading the whole file first, and while paused it reads nothing more.
TEST(WorkerCheckTest, PauseHoldsAndCancelStopsTheCheckOfALargeFoundFileWithinABlock)
{
    constexpr uint32_t kSize = 1u << 30;
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "the part of a partial file" : "a whole file");
        TempDir dest;
        UpdateInfo info;
        info.list = std::make_unique<ManifestEntry[]>(1);
        std::snprintf(info.list[0].path, ManifestEntry::kPathSize, "HUGE.MAP");
        info.list[0].size = static_cast<int32_t>(partial ? kSize + 1 : kSize);
        std::snprintf(info.list[0].md5, ManifestEntry::kMd5Size, "ffffffffffffffffffffffffffffffff");
        info.FileCount = 1;
        info.TotalSize = kSize;
        WriteFile(dest / "HUGE.MAP", "");
        std::filesystem::resize_file(dest / "HUGE.MAP", kSize);

        PageRun run(info, dest.Path());
        const uint64_t readBefore = BytesReadByThisProcess();
        run.Start();
        while (!run.progress.Verifying())
            std::this_thread::yield();
        run.session->Pause();
        while (!run.session->HeldAtGate())
            std::this_thread::yield();
        const uint64_t held = BytesReadByThisProcess();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Reading the count reads a few bytes itself; a block of the file would be a MiB.
        EXPECT_LT(BytesReadByThisProcess() - held, 4096u) << "read on while paused";
        run.session->Cancel();
        run.session->Resume();
        EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFinished);
        EXPECT_LT(BytesReadByThisProcess() - readBefore, uint64_t {kSize} / 2);
        // Nothing was fetched: a partial file is not resumed before its part is checked.
        EXPECT_EQ(run.page.Texts(Kind::Log), std::vector<std::string> {"Cancel event occurred."});
        EXPECT_EQ(FileSize(dest / "HUGE.MAP"), kSize) << "an unchecked file stays for the next start";
    }
}

TEST_F(WorkerFaultTest, CancelWhileWaitingIsNoticedWhenTheWaitEnds)
{
    ASSERT_TRUE(SetFault(demo::kLargeFile, DemoService::Fault::Status(500)));
    PageRun run(info, dest.Path(), {200, 2});
    run.page.onReport = [&](const PageReport& report) {
        if (report.kind != Kind::Error)
            return;
        // Paused, the wait does not run out; the cancel comes while it stands.
        run.session->Pause();
        run.session->Cancel();
        run.queue.Post([&] {
            while (!run.session->HeldAtGate())
                std::this_thread::yield();
            run.session->Resume();
        });
    };
    run.Start();
    EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFinished);
    EXPECT_EQ(run.page.Texts(Kind::Error).size(), 1u);
    EXPECT_EQ(run.page.Texts(Kind::Log),
              (std::vector<std::string> {EndLog(host->MapUrl(demo::kLargeFile), CURLE_HTTP_RETURNED_ERROR),
                                         "Cancel event occurred."}));
}

TEST_F(WorkerFaultTest, OnceThePageIsGoneNothingIsReportedAndFailedEntriesArePassedOverWithoutWaiting)
{
    for (const auto& file : demo::kMapFiles)
        ASSERT_TRUE(SetFault(file.path, DemoService::Fault::Status(503)));
    DownloadProgress progress;
    progress.Start(info.TotalSize, info.FileCount);
    RecordingPage page;
    TaskQueue queue;
    ReportChannel channel(progress, page, queue.Dispatcher());
    AutoResetEvent cancel;
    AutoResetEvent pause;
    SuspendGate gate;
    DownloadWorker worker({info, dest.Path(), channel, progress, cancel, pause, gate});
    worker.Client().m_timeoutMs = 3600 * 1000; // a wait would outlast the test
    channel.Close();
    EXPECT_EQ(worker.Run(), DownloadWorker::kFinished);
    queue.RunPending();
    EXPECT_TRUE(page.Reports().empty());
    EXPECT_TRUE(std::filesystem::is_directory(Local("NAVI/POI")));
    EXPECT_EQ(FileSize(Local(demo::kLargeFile)), 0u);
}

}  // namespace
