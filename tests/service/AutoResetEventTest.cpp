/*
 * Checks that an event holds at most one signal, and that whoever sees the signal, by testing or
 * by waiting, also uses it up.
 */
#include "AutoResetEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(AutoResetEventTest, TestClearsASetEventAndResetClearsWithoutTesting)
{
    AutoResetEvent event;
    EXPECT_FALSE(event.TestAndClear());
    event.Set();
    event.Set(); // setting twice is still one signal
    EXPECT_TRUE(event.TestAndClear());
    EXPECT_FALSE(event.TestAndClear());
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.TestAndClear());
    EXPECT_FALSE(event.WaitFor(std::chrono::milliseconds(0)));
}

TEST(AutoResetEventTest, WaitReturnsOnceAnotherThreadSetsAndConsumesTheSignal)
{
    AutoResetEvent event;
    AutoResetEvent answered;
    std::thread waiter([&] {
        event.Wait();
        answered.Set();
    });
    event.Set();
    answered.Wait();
    waiter.join();
    EXPECT_FALSE(event.TestAndClear());

    std::thread setter([&] { event.Set(); });
    // The hour is only an upper bound: the wait ends once the setter has run, and a Set that comes
    // before the wait starts is kept for it.
    EXPECT_TRUE(event.WaitFor(std::chrono::hours(1)));
    setter.join();
    EXPECT_FALSE(event.TestAndClear());
}

}  // namespace
