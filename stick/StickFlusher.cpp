#include "StickFlusher.h"

#include "Destination.h"

namespace {

// How often the flusher looks at how far the stream has come.
constexpr auto kLook = std::chrono::milliseconds(50);

}  // namespace

StickFlusher::StickFlusher(const std::string& folder, WriteStream& stream)
    : m_folder(folder), m_stream(stream), m_thread([this] { Run(); })
{
}

StickFlusher::~StickFlusher()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

int StickFlusher::Failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

void StickFlusher::Run()
{
    using Clock = std::chrono::steady_clock;
    uint64_t flushed = m_stream.Bytes();
    Clock::time_point flushedAt = Clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_stopping && m_failure == 0) {
        m_changed.wait_for(lock, kLook);
        const uint64_t written = m_stream.Bytes();
        if (written == flushed || (written - flushed < kStep && Clock::now() - flushedAt < kEvery))
            continue;
        lock.unlock();
        // The folder is opened for each flush, so that nothing of a stick pulled out stays held.
        const int failed = FlushDestination(m_folder);
        lock.lock();
        if (failed != 0) {
            m_failure = failed;
            break;
        }
        m_stream.OnDeviceUpTo(written);
        flushed = written;
        flushedAt = Clock::now();
    }
}
