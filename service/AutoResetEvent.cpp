/*
 * Keeps one flag under a mutex, so several calls to Set before a test or wait count as one.
 */
#include "AutoResetEvent.h"

void AutoResetEvent::Set()
{
    {
        const std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_changed.notify_one();
}

void AutoResetEvent::Reset()
{
    const std::lock_guard lock(m_mutex);
    m_set = false;
}

bool AutoResetEvent::TestAndClear()
{
    const std::lock_guard lock(m_mutex);
    const bool wasSet = m_set;
    m_set = false;
    return wasSet;
}

bool AutoResetEvent::IsSet()
{
    const std::lock_guard lock(m_mutex);
    return m_set;
}

void AutoResetEvent::Wait()
{
    std::unique_lock lock(m_mutex);
    // The predicate lets a Set made before the wait end it at once, and sends spurious wake-ups
    // back to waiting.
    m_changed.wait(lock, [this] { return m_set; });
    m_set = false;
}

bool AutoResetEvent::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [this] { return m_set; }))
        return false;
    m_set = false;
    return true;
}
