#include "AutoResetEvent.h"
#include "HttpClient.h"
#include "TransferFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace {

// Cancel and pause of both file downloads, through the target's two events.
class TransferEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(demo.Running()) << demo.StartupLog();
        target.receiver = &receiver;
        target.cancelEvent = &cancel;
        target.pauseEvent = &pause;
    }

    std::string Url() const { return demo.BaseUrl() + DemoService::MapPath(demo::kLargeFile); }
    uint64_t FullSize() const { return ManifestEntryOf(demo, demo::kLargeFile).size; }

    int32_t Download(bool inet, const ProgressTarget* with)
    {
        return inet ? client.DownloadFileInet(Url(), local, with) : client.DownloadFile(Url(), local, 0, with);
    }

    DemoService demo;
    TempDir dir;
    std::string local = dir / "KOREA.MAP";
    HttpClient client;
    AutoResetEvent cancel;
    AutoResetEvent pause;
    RecordingReceiver receiver;
    ProgressTarget target;

    // One event set at one moment of one kind of download, and the result it must give.
    struct EventCase {
        const char* name;
        bool inet;
        AutoResetEvent* event;
        int32_t result;
    };
};

TEST_F(TransferEventsTest, EventsSetBeforeTheTransferStopItCancelWinning)
{
    const struct {
        const char* name;
        bool setCancel;
        bool setPause;
        bool pauseInTarget;
        int32_t result;
    } cases[] = {
        {"neither", false, false, true, 0},
        {"cancel", true, false, true, HttpClient::kCancelled},
        {"pause", false, true, true, HttpClient::kPaused},
        {"both", true, true, true, HttpClient::kCancelled},
        {"pause the target does not hold", false, true, false, 0},
    };
    for (const bool inet : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inet ? " (inet)" : ""));
            cancel.Reset();
            pause.Reset();
            if (c.setCancel)
                cancel.Set();
            if (c.setPause)
                pause.Set();
            target.pauseEvent = c.pauseInTarget ? &pause : nullptr;
            std::filesystem::remove(local);
            EXPECT_EQ(Download(inet, &target), c.result);
            EXPECT_EQ(FileSize(local), c.result == 0 ? FullSize() : 0u);
            // The event that stopped the transfer was consumed; a pause beaten by cancel stays set.
            EXPECT_FALSE(cancel.TestAndClear());
            EXPECT_EQ(pause.TestAndClear(), c.setPause && (c.setCancel || !c.pauseInTarget));
        }
    }
}

TEST_F(TransferEventsTest, WithoutATargetEventsAreNotLookedAtAndNothingIsReported)
{
    for (const bool inet : {false, true}) {
        cancel.Set();
        pause.Set();
        EXPECT_EQ(Download(inet, nullptr), 0);
        EXPECT_EQ(FileSize(local), FullSize());
        EXPECT_TRUE(cancel.TestAndClear());
        EXPECT_TRUE(pause.TestAndClear());
    }
    EXPECT_TRUE(receiver.Entries().empty());
}

TEST_F(TransferEventsTest, EventSetDuringTheTransferStopsItBeforeTheNextChunk)
{
    const EventCase cases[] = {
        {"cancel", false, &cancel, HttpClient::kCancelled},
        {"pause", false, &pause, HttpClient::kPaused},
        {"cancel (inet)", true, &cancel, HttpClient::kCancelled},
        {"pause (inet)", true, &pause, HttpClient::kPaused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReceiver chunks;
        chunks.onRecord = [&](uint64_t) { c.event->Set(); };
        target.receiver = &chunks;
        EXPECT_EQ(Download(c.inet, &target), c.result);
        // Exactly the first chunk was written and reported; the bytes written stay.
        ASSERT_EQ(chunks.Entries().size(), 1u);
        EXPECT_EQ(FileSize(local), chunks.Bytes());
        EXPECT_LT(FileSize(local), FullSize());
        EXPECT_EQ(ReadFile(local), FirstBytes(demo.LocalMapFile(demo::kLargeFile), chunks.Bytes()));
    }
}

TEST_F(TransferEventsTest, EventSetWhileNothingArrivesStillStopsTheTransfer)
{
    const uint64_t stallAt = 300000;
    ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::StallAfter(stallAt)));
    const EventCase cases[] = {
        {"cancel", false, &cancel, HttpClient::kCancelled},
        {"pause", false, &pause, HttpClient::kPaused},
        {"cancel (inet)", true, &cancel, HttpClient::kCancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReceiver chunks;
        std::promise<void> stalled;
        chunks.onRecord = [&](uint64_t bytes) {
            if (bytes == stallAt)
                stalled.set_value();
        };
        target.receiver = &chunks;
        // The no-data limit stays far away: only the event can end this transfer soon.
        auto result = std::async(std::launch::async, [&] { return Download(c.inet, &target); });
        stalled.get_future().wait();
        c.event->Set();
        EXPECT_EQ(result.get(), c.result);
        EXPECT_EQ(FileSize(local), stallAt);
    }
}

}  // namespace
