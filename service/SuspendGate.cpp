/*
 * Keeps worker threads waiting on one condition variable while the gate is closed. Changes are
 * made under the mutex and then announced to all waiters; m_closed is also atomic so that Pass can
 * look at it without locking. Waiting threads count themselves in m_held, which HoldsAll compares
 * with the joined count.
 */
#include "SuspendGate.h"

void SuspendGate::Suspend()
{
    {
        const std::lock_guard lock(m_mutex);
        // After Release this stores false, so a late Suspend cannot close the gate again.
        m_closed.store(!m_released, std::memory_order_release);
    }
    // A sleeper stops its clock now, not when its sleep would have ended.
    m_changed.notify_all();
}

void SuspendGate::Resume()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed.store(false, std::memory_order_release);
    }
    m_changed.notify_all();
}

void SuspendGate::Release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_closed.store(false, std::memory_order_release);
    }
    m_changed.notify_all();
}

bool SuspendGate::Released() const
{
    const std::lock_guard lock(m_mutex);
    return m_released;
}

bool SuspendGate::Pass()
{
    if (!m_closed.load(std::memory_order_acquire))
        return false;
    std::unique_lock lock(m_mutex);
    // The gate may have opened between the unlocked look and taking the lock.
    if (!m_closed.load(std::memory_order_relaxed))
        return false;
    ++m_held;
    // The wait gives up the mutex, so Held and HoldsAll can read the count meanwhile.
    m_changed.wait(lock, [this] { return !m_closed.load(std::memory_order_relaxed); });
    --m_held;
    return true;
}

void SuspendGate::Sleep(std::chrono::milliseconds duration)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    auto remaining = std::chrono::duration_cast<Clock::duration>(duration);
    while (!m_released && remaining > Clock::duration::zero()) {
        if (m_closed.load(std::memory_order_relaxed)) {
            ++m_held;
            // Release clears m_closed as well, so it ends this wait; the loop condition then sees
            // m_released.
            m_changed.wait(lock, [this] { return !m_closed.load(std::memory_order_relaxed); });
            --m_held;
            continue;
        }
        const auto start = Clock::now();
        m_changed.wait_until(lock, start + remaining,
                             [this] { return m_released || m_closed.load(std::memory_order_relaxed); });
        // A suspension 2 s into a 5 s sleep leaves 3 s to wait after Resume.
        remaining -= Clock::now() - start;
    }
}

int SuspendGate::Held() const
{
    const std::lock_guard lock(m_mutex);
    return m_held;
}

void SuspendGate::Join()
{
    const std::lock_guard lock(m_mutex);
    ++m_joined;
}

void SuspendGate::Leave()
{
    const std::lock_guard lock(m_mutex);
    --m_joined;
}

bool SuspendGate::HoldsAll() const
{
    const std::lock_guard lock(m_mutex);
    // The 1 stands for the owner's thread: with two joined threads, three must be held.
    return m_held > 0 && m_held >= 1 + m_joined;
}
