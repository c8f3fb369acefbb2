#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds a downloading thread in place while the owner has paused it, without suspending the
// thread: the thread passes the gate at every point where it could make progress (each chunk
// written, each digest block, each moment of its retry wait) and goes on from there once resumed.
// Released for good when the owner goes away, so that nothing waits on a gate nobody will open.
class SuspendGate final {
public:
    SuspendGate() = default;
    SuspendGate(const SuspendGate&) = delete;
    SuspendGate& operator=(const SuspendGate&) = delete;

    void Suspend();
    void Resume();

    // Opens the gate for good: every Pass and Sleep returns at once from now on.
    void Release();
    bool Released() const;

    // Returns at once unless suspended; then blocks until resumed or released. True when it
    // held the caller.
    bool Pass();

    // Waits until duration has passed while not suspended (time spent suspended does not count);
    // returns early once released.
    void Sleep(std::chrono::milliseconds duration);

    // How many threads the gate holds right now; a paused worker is known to stand still once
    // this is above zero.
    int Held() const;

    // Threads that pass the gate beside its owner's, counted while they have work in hand.
    void Join();
    void Leave();

    // Joined to the gate for as long as it lives.
    class Joined final {
    public:
        explicit Joined(SuspendGate& gate) : m_gate(gate) { m_gate.Join(); }
        Joined(const Joined&) = delete;
        Joined& operator=(const Joined&) = delete;
        ~Joined() { m_gate.Leave(); }

    private:
        SuspendGate& m_gate;
    };

    // True when the gate holds its owner's thread and every joined one: nothing that passes it
    // can move before it opens.
    bool HoldsAll() const;

private:
    // Read without the lock on the fast path of Pass, which runs for every chunk and block.
    std::atomic<bool> m_closed {false};

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_held = 0;
    int m_joined = 0;
};
