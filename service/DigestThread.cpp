#include "DigestThread.h"

#include "Md5Digest.h"

DigestThread::~DigestThread()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void DigestThread::Feed(Md5Digest& digest, const char* data, size_t count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_digest == nullptr; });
    m_digest = &digest;
    m_data = data;
    m_count = count;
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
    lock.unlock();
    m_changed.notify_all();
}

void DigestThread::Wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_digest == nullptr; });
}

void DigestThread::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_digest != nullptr || m_stopping; });
        if (m_stopping)
            return;
        Md5Digest* digest = m_digest;
        lock.unlock();
        // The block is the feeder's until the digest lets go of it, and the feeder does not
        // touch it meanwhile, so it is hashed without the lock.
        digest->Update(m_data, m_count);
        lock.lock();
        m_digest = nullptr;
        m_changed.notify_all();
    }
}
