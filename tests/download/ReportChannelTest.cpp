/*
 * Checks how reports made on one thread reach a page and the progress counters on another. A
 * ReportChannel hands each report to a TaskQueue through its dispatcher, and whichever thread runs
 * that queue updates DownloadProgress and calls the RecordingPage. The first test keeps the queue
 * running on a thread of its own; the second leaves it idle, so that a send stays blocked until
 * the channel is closed.
 */
#include "ReportChannel.h"

#include "EngineFixtures.h"
#include "TaskQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::unique_ptr<ProgressRecord> Chunk(uint32_t count)
{
    return ProgressRecord::About("/dest/NAVI/KOREA.MAP", 1000, count);
}

// A plain thread stands in for the page's window thread: it runs the queue until told to stop.
class ReceivingThread final {
public:
    ReceivingThread()
        : m_thread([this] { m_queue.RunUntil([this] { return m_stop.load(); }); })
    {
    }
    ~ReceivingThread()
    {
        // The flag is set by a task, so it changes on the receiving thread between two checks of
        // RunUntil's condition; the join then waits for that loop to end.
        m_queue.Post([this] { m_stop = true; });
        m_thread.join();
    }
    TaskQueue& Queue() { return m_queue; }
    std::thread::id Id() const { return m_thread.get_id(); }

private:
    TaskQueue m_queue;
    std::atomic<bool> m_stop {false};
    // Declared last: the thread uses the queue and the flag as soon as it starts, so both must be
    // constructed before it.
    std::thread m_thread;
};

TEST(ReportChannelTest, ReportsReachThePageThreadInOrderAndASendReturnsOnlyOnceHandled)
{
    DownloadProgress progress;
    progress.Start(10000, 1);
    RecordingPage page;
    std::vector<std::thread::id> threads;
    page.onReport = [&](const PageReport&) { threads.push_back(std::this_thread::get_id()); };
    ReceivingThread receiver;
    {
        ReportChannel channel(progress, page, receiver.Queue().Dispatcher());
        EXPECT_TRUE(channel.PageExists());
        channel.PostLog("first");
        channel.PostProgress(Chunk(300));
        channel.SendProgress(Chunk(200));
        // Handled, counters included, before SendProgress returned.
        EXPECT_EQ(progress.DoneBytes(), 500u);
        channel.PostError("an error takes the file's credit back");
        channel.SendTakeBack();
        EXPECT_EQ(progress.DoneBytes(), 0u);
        channel.PostEntryFinished();
        channel.PostWorkerEnded(0);
        channel.SendProgress(Chunk(0)); // the last report: everything before it has run
    }
    const auto& reports = page.Reports();
    // Six reports from eight calls: the log, three progress records, the error and the end. Taking
    // back credit and finishing an entry change only the counters.
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[0].text, "first");
    EXPECT_EQ(reports[1].record.count, 300u);
    EXPECT_TRUE(reports[1].credit.firstOfFile);
    EXPECT_EQ(reports[2].record.count, 200u);
    EXPECT_FALSE(reports[2].credit.firstOfFile);
    EXPECT_STREQ(reports[2].record.name, "KOREA.MAP");
    EXPECT_EQ(reports[3].kind, PageReport::Kind::Error);
    EXPECT_EQ(reports[3].text, "an error takes the file's credit back");
    EXPECT_EQ(reports[4].kind, PageReport::Kind::Ended);
    EXPECT_EQ(progress.FinishedEntries(), 1u);
    for (const auto& id : threads)
        EXPECT_EQ(id, receiver.Id());
}

TEST(ReportChannelTest, ClosingReleasesABlockedSendDropsWhatIsQueuedAndDeliversNothingMore)
{
    // The page thread is busy (here: this thread, not running its queue) when it closes.
    DownloadProgress progress;
    progress.Start(10000, 1);
    RecordingPage page;
    TaskQueue queue;
    ReportChannel channel(progress, page, queue.Dispatcher());
    channel.PostLog("queued before the page went");
    std::atomic<bool> sent {false};
    std::thread worker([&] {
        channel.SendProgress(Chunk(100));
        sent = true;
    });
    // Two pending tasks are the log and the worker's progress record, so the send has been queued
    // by then.
    while (queue.Pending() < 2)
        std::this_thread::yield();
    EXPECT_FALSE(sent);
    // Must come before the join: nothing runs the queue, so only closing lets the worker return.
    channel.Close();
    worker.join();
    EXPECT_FALSE(channel.PageExists());
    channel.PostLog("after");
    channel.SendTakeBack(); // returns at once
    channel.PostWorkerEnded(0);
    // Runs what was queued before the close; neither the page nor the byte count may change, so
    // the 100 bytes are never credited.
    queue.RunPending();
    EXPECT_TRUE(page.Reports().empty());
    EXPECT_EQ(progress.DoneBytes(), 0u);
    EXPECT_EQ(queue.Pending(), 0u);
}

}  // namespace
