#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// An event that stays set until one test or one wait finds it, which clears it again. The page
// sets it on one thread; a transfer or the worker tests it on another.
class AutoResetEvent final {
public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    void Reset();

    // True when the event was set; it is clear afterwards. Never waits.
    bool TestAndClear();

    // True when the event is set; leaves it so, for the test that acts on it.
    bool IsSet();

    // Waits until the event is set, then clears it.
    void Wait();

    // Waits at most timeout; true (and the event cleared) when it was set in time.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};
