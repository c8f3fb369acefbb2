#include "DownloadSession.h"
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace {

using Kind = PageReport::Kind;

class DownloadSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartFileHost(HostKind::Demo);
        ASSERT_EQ(host->Problem(), "");
        info = LoadMapSet(host->Demo(), host->FilesUrl());
        ASSERT_GT(info.FileCount, 0u);
    }

    std::string Local(std::string_view relative) const { return LocalPathOf(dest.Path(), relative); }

    std::unique_ptr<FileHost> host;
    UpdateInfo info;
    TempDir dest;
};

TEST_F(DownloadSessionTest, PauseFreezesTheTransferWhereItStandsAndResumeGoesOnWithoutEndingIt)
{
    PageRun run(info, dest.Path());
    uint64_t credited = 0;
    bool paused = false;
    run.page.onReport = [&](const PageReport& report) {
        credited += report.record.count;
        if (paused || credited < (1 << 20))
            return;
        paused = true;
        run.session->Pause();
        run.queue.Post([&] {
            while (!run.session->HeldAtGate())
                std::this_thread::yield();
            // Held: not a byte more reaches the file however long the pause lasts.
            const uint64_t held = FileSize(Local(demo::kLargeFile));
            EXPECT_EQ(held, credited);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(FileSize(Local(demo::kLargeFile)), held);
            run.session->Resume();
        });
    };
    run.Start();
    EXPECT_EQ(run.RunToEnd(), DownloadWorker::kFinished);
    ASSERT_TRUE(paused);
    EXPECT_EQ(DifferenceFromManifest(info, dest.Path()), "");
    EXPECT_EQ(run.progress.DoneBytes(), info.TotalSize);
    // The transfer was frozen, not ended by the pause event, and was fetched in one go.
    const auto logs = run.page.Texts(Kind::Log);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& log) { return log.rfind("Pause event", 0) == 0; }),
              0);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "End file download : " + host->MapUrl(demo::kLargeFile) + ", 0"),
              1);
}

TEST_F(DownloadSessionTest, StopEndsTheWorkerPromptlyWhereverItStandsAndNothingIsReportedAfter)
{
    // Every wait here is far longer than the test: only a prompt stop lets it end.
    const DownloadSession::Tuning tuning {3600 * 1000, 3600};
    const struct {
        const char* name;
        bool failing;  // the large file answers 500, so the worker reaches its retry wait
        bool pause;    // paused before the stop
        int exitCode;
    } cases[] = {
        {"handing a chunk's report to a page thread that is busy stopping", false, false, -1},
        {"paused in the middle of a transfer", false, true, -1},
        {"in the retry wait", true, false, 0},
        {"paused in the retry wait", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dest.Path() + "/NAVI");
        ASSERT_TRUE(host->Demo().ClearFaults());
        if (c.failing) {
            ASSERT_TRUE(host->Demo().SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::Status(500)));
        }
        PageRun run(info, dest.Path(), tuning);
        bool reached = false;
        run.page.onReport = [&](const PageReport& report) {
            reached = reached || (c.failing ? report.kind == Kind::Error : report.kind == Kind::Progress);
        };
        run.Start();
        if (c.pause || c.failing) {
            run.queue.RunUntil([&] { return reached; });
        } else {
            // The first chunk is in the file, and its report waits for this thread.
            while (FileSize(Local(demo::kLargeFile)) == 0)
                std::this_thread::yield();
        }
        if (c.pause) {
            run.session->Pause();
            // A chunk already on its way is handed over before the worker meets the gate.
            while (!run.session->HeldAtGate())
                run.queue.RunPending();
        }
        const size_t reportsBefore = run.page.Reports().size();
        run.session->Stop();
        EXPECT_FALSE(run.session->Running());
        EXPECT_EQ(run.session->ExitCode(), c.exitCode);
        run.queue.RunPending();
        EXPECT_EQ(run.page.Reports().size(), reportsBefore);
    }
}

}  // namespace
