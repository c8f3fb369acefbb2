#include "AutoResetEvent.h"
#include "HttpClient.h"
#include "TransferFixtures.h"

#include <gtest/gtest.h>

#include "SuspendGate.h"

#include <filesystem>
#include <future>
#include <thread>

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
        return inet ? client.DownloadFileInet(Url(), local, with) : DownloadToFile(client, Url(), local, 0, with);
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

TEST_F(TransferEventsTest, EventSetDuringAChunkStopsBeforeTheNextButNeverUndoesTheLastOne)
{
    // When, during the transfer, the event is set: inside the report of the chunk that first
    // brings the count to halves / 2 of the file (0: the first chunk; 2: the last).
    const struct {
        const char* name;
        uint64_t halves;
    } moments[] = {{"first chunk", 0}, {"middle chunk", 1}, {"last chunk", 2}};
    for (const bool inet : {false, true}) {
        for (AutoResetEvent* event : {&cancel, &pause}) {
            for (const auto& moment : moments) {
                const bool isCancel = event == &cancel;
                SCOPED_TRACE(std::string(isCancel ? "cancel, " : "pause, ") + moment.name + (inet ? " (inet)" : ""));
                cancel.Reset();
                pause.Reset();
                const uint64_t setAt = std::max<uint64_t>(1, FullSize() * moment.halves / 2);
                RecordingReceiver chunks;
                bool set = false;
                chunks.onRecord = [&](uint64_t bytes) {
                    if (!set && bytes >= setAt) {
                        set = true;
                        event->Set();
                    }
                };
                target.receiver = &chunks;
                const int32_t result = Download(inet, &target);
                ASSERT_TRUE(set);
                if (moment.halves == 2) {
                    // The whole body was in: the file is complete and the event waits for the
                    // next test, which belongs to whoever comes after this transfer.
                    EXPECT_EQ(result, 0);
                    EXPECT_EQ(FileSize(local), FullSize());
                    EXPECT_EQ(Md5OfFile(local), ManifestEntryOf(demo, demo::kLargeFile).md5);
                    EXPECT_TRUE(event->TestAndClear());
                } else {
                    // Stopped before the next chunk was written; what was reported is what is in
                    // the file, and the event was used up.
                    EXPECT_EQ(result, isCancel ? HttpClient::kCancelled : HttpClient::kPaused);
                    EXPECT_EQ(FileSize(local), chunks.Bytes());
                    EXPECT_LT(FileSize(local), FullSize());
                    EXPECT_EQ(ReadFile(local), FirstBytes(demo.LocalMapFile(demo::kLargeFile), chunks.Bytes()));
                    EXPECT_FALSE(event->TestAndClear());
                }
            }
        }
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

TEST_F(TransferEventsTest, PauseThroughTheGateFreezesTheTransferWhereItStandsAndItGoesOn)
{
    // The owner's pause: the gate closes and the pause event is set; to go on, the event is
    // reset before the gate opens. A transfer held at the gate never sees the event.
    SuspendGate gate;
    target.gate = &gate;
    const uint64_t stallAt = 300000;
    for (const bool stalled : {false, true}) {
        SCOPED_TRACE(stalled ? "while nothing arrives" : "while chunks flow");
        if (stalled) {
            ASSERT_TRUE(demo.SetFault(DemoService::MapPath(demo::kLargeFile), DemoService::Fault::StallAfter(stallAt)));
        }
        RecordingReceiver chunks;
        std::promise<void> reached;
        bool paused = false;
        chunks.onRecord = [&](uint64_t bytes) {
            if (!paused && bytes >= stallAt) {
                paused = true;
                if (!stalled) {
                    gate.Suspend();
                    pause.Set();
                }
                reached.set_value();
            }
        };
        target.receiver = &chunks;
        auto result = std::async(std::launch::async, [&] { return Download(false, &target); });
        reached.get_future().wait();
        if (stalled) {
            gate.Suspend();
            pause.Set();
        }
        while (gate.Held() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint64_t held = FileSize(local);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(FileSize(local), held);
        EXPECT_EQ(chunks.Bytes(), held);
        pause.Reset();
        gate.Resume();
        if (stalled) {
            // Still waiting for data, as before the pause; only cancel ends it.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            cancel.Set();
            EXPECT_EQ(result.get(), HttpClient::kCancelled);
            EXPECT_EQ(FileSize(local), stallAt);
        } else {
            EXPECT_EQ(result.get(), 0);
            EXPECT_EQ(Md5OfFile(local), ManifestEntryOf(demo, demo::kLargeFile).md5);
        }
    }
}

}  // namespace
