/*
 * Runs the shutdown and sleep inhibitor code against a mock logind on D-Bus and checks the
 * recorded calls, their arguments and the locks held. Further tests make the mock refuse a method,
 * or take logind or the whole bus away, and expect a plain false instead of a failure that
 * escapes.
 */
#include "Logind.h"
#include "LogindMock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <time.h>

namespace {

const std::string kWallMessage = "TOVEK Navigation Map Download Service 프로그램에서 시스템을 종료합니다.";

// Microseconds since the epoch on the wall clock, the scale in which logind takes a shutdown time.
// For example, 5 s and 2,500 ns give 5,000,002.
uint64_t RealtimeUsec()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

std::vector<LogindMock::Call> CallsOf(const LogindMock& logind, const std::string& method)
{
    std::vector<LogindMock::Call> calls;
    for (const auto& call : logind.Calls())
        if (call.method == method)
            calls.push_back(call);
    return calls;
}

TEST(LogindTest, ShutdownAnnouncesItsMessageThenSchedulesAPowerOffThirtySecondsAhead)
{
    const LogindMock logind;
    ASSERT_TRUE(logind.Running()) << logind.Log();

    // The two readings bracket the call, so the scheduled time must lie between before + 30 s and
    // after + 30 s, however slowly the call runs.
    const uint64_t before = RealtimeUsec();
    EXPECT_TRUE(platform::ShutdownSystem());
    const uint64_t after = RealtimeUsec();

    // Nothing else: no immediate power-off, no reboot, no call that skips the inhibitor locks.
    const auto calls = logind.Calls();
    // An ASSERT, because the lines below index into calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "SetWallMessage");
    EXPECT_EQ(calls[0].args, (std::vector<std::string> {kWallMessage, "1"}));
    EXPECT_EQ(calls[1].method, "ScheduleShutdown");
    ASSERT_EQ(calls[1].args.size(), 2u);
    EXPECT_EQ(calls[1].args[0], "poweroff");
    const uint64_t when = std::stoull(calls[1].args[1]);
    EXPECT_GE(when, before + 30'000'000);
    EXPECT_LE(when, after + 30'000'000);
}

TEST(LogindTest, ARefusedShutdownGivesFalseAndARefusedMessageStillShutsDown)
{
    const struct {
        const char* refused;
        const char* signature;
        bool result;
    } cases[] = {
        {"ScheduleShutdown", "st", false},
        {"SetWallMessage", "sb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        const LogindMock logind;
        ASSERT_TRUE(logind.Running()) << logind.Log();
        // The signature has to match the method's D-Bus arguments: "st" is a string and a 64-bit
        // unsigned time, "sb" a string and a boolean.
        ASSERT_TRUE(logind.Refuse(c.refused, c.signature, ""));

        EXPECT_EQ(platform::ShutdownSystem(), c.result);

        // Each method is called once in both rows: a refused message does not keep the shutdown
        // from being scheduled, and a refusal is not retried.
        EXPECT_EQ(CallsOf(logind, "SetWallMessage").size(), 1u);
        EXPECT_EQ(CallsOf(logind, "ScheduleShutdown").size(), 1u);
    }
}

TEST(LogindTest, TheInhibitorHoldsASleepAndIdleLockUntilItIsDestroyed)
{
    const LogindMock logind;
    ASSERT_TRUE(logind.Running()) << logind.Log();
    // In the order of logind's Inhibit arguments: what, who, why and mode.
    const std::vector<std::string> lock {"sleep:idle", "TOVEK MAP Update", "지도 데이터를 내려받고 있습니다", "block"};
    {
        const platform::SleepInhibitor inhibitor;
        EXPECT_TRUE(inhibitor.Held());
        EXPECT_EQ(logind.Inhibitors(), std::vector<std::vector<std::string>> {lock});
    }
    // logind drops a lock when it sees the descriptor's other end close, which it learns on its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until the lock is gone; the deadline keeps a lock that is never released from hanging
    // the test.
    while (!logind.Inhibitors().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(logind.Inhibitors().empty());
}

TEST(LogindTest, ARefusedInhibitorHoldsNothing)
{
    const LogindMock logind;
    ASSERT_TRUE(logind.Running()) << logind.Log();
    ASSERT_TRUE(logind.Refuse("Inhibit", "ssss", "h"));

    const platform::SleepInhibitor inhibitor;

    EXPECT_FALSE(inhibitor.Held());
    EXPECT_EQ(CallsOf(logind, "Inhibit").size(), 1u);
}

TEST(LogindTest, WithoutLogindNothingHappens)
{
    const PrivateBus emptyBus;
    ASSERT_TRUE(emptyBus.Running()) << emptyBus.Log();
    const TempDir dir;
    const struct {
        const char* title;
        std::string address;
    } cases[] = {
        {"a system bus without logind", emptyBus.Address()},
        {"no system bus at all", "unix:path=" + dir / "no-bus-here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", c.address);
        EXPECT_FALSE(platform::ShutdownSystem());
        // The temporary lasts only for this expression, so nothing carries over into the next row.
        EXPECT_FALSE(platform::SleepInhibitor().Held());
    }
}

}  // namespace
