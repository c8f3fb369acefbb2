#include "SuspendGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits until the gate holds n threads; the thread under test has then reached it.
void AwaitHeld(const SuspendGate& gate, int n)
{
    while (gate.Held() != n)
        std::this_thread::sleep_for(1ms);
}

TEST(SuspendGateTest, PassHoldsOnlyWhileSuspendedAndReleaseFreesForGood)
{
    SuspendGate gate;
    EXPECT_FALSE(gate.Pass()); // open: returns at once, holding nobody
    gate.Suspend();
    std::atomic<int> passed {0};
    std::atomic<bool> wasHeld {false};
    std::thread worker([&] {
        wasHeld = gate.Pass();
        ++passed;
        gate.Pass();
        ++passed;
    });
    AwaitHeld(gate, 1);
    EXPECT_EQ(passed, 0);
    gate.Resume();
    // Suspended again before the second Pass, or after it: either way the worker ends once
    // released, and a released gate holds nobody afterwards.
    gate.Suspend();
    gate.Release();
    worker.join();
    EXPECT_TRUE(wasHeld);
    EXPECT_EQ(passed, 2);
    EXPECT_TRUE(gate.Released());
    gate.Suspend();
    EXPECT_FALSE(gate.Pass());
    gate.Sleep(1h);
    EXPECT_EQ(gate.Held(), 0);
}

TEST(SuspendGateTest, SleepDoesNotElapseWhileSuspendedAndEndsAtOnceWhenReleased)
{
    SuspendGate gate;
    gate.Suspend();
    std::atomic<bool> slept {false};
    std::thread sleeper([&] {
        gate.Sleep(1ms);
        slept = true;
    });
    // However long the owner stays paused, a suspended sleeper stays held.
    AwaitHeld(gate, 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(slept);
    EXPECT_EQ(gate.Held(), 1);
    gate.Resume();
    sleeper.join();
    EXPECT_TRUE(slept);

    // A sleep already under way stops its clock when the gate closes, and a sleep far longer
    // than any test ends as soon as the gate is released.
    std::thread longSleeper([&] { gate.Sleep(std::chrono::hours(1)); });
    std::this_thread::sleep_for(5ms);
    gate.Suspend();
    AwaitHeld(gate, 1);
    gate.Release();
    longSleeper.join();
}

}  // namespace
