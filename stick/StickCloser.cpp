/*
 * Closes file descriptors on background threads started on demand. Close queues a descriptor and
 * returns its ticket; a thread in Run closes it with the mutex released and marks the ticket.
 * WaitForAll waits until nothing is queued or being closed.
 */
#include "StickCloser.h"

#include <cerrno>
#include <unistd.h>

StickCloser::StickCloser()
{
    // The closers start as they are first needed: a pass of one large file needs one.
    m_threads.reserve(kClosers);
}

StickCloser::~StickCloser()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

std::shared_ptr<const StickCloser::Ticket> StickCloser::Close(int fd)
{
    auto ticket = std::make_shared<Ticket>();
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [this] { return m_waiting.size() < kMaxWaiting; });
    m_waiting.push_back({fd, ticket});
    // With two threads, one closing and this file waiting, 2 is not above 2 and the idle thread
    // takes it.
    if (m_threads.size() < kClosers && m_closing + m_waiting.size() > m_threads.size())
        m_threads.emplace_back([this] { Run(); });
    lock.unlock();
    m_work.notify_one();
    return ticket;
}

int StickCloser::WaitForAll()
{
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [this] { return m_waiting.empty() && m_closing == 0; });
    const int error = m_firstError;
    m_firstError = 0;
    return error;
}

void StickCloser::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        // Stopping alone does not end a thread; the queue is emptied first.
        if (m_waiting.empty())
            return;
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_closing;
        lock.unlock();
        m_room.notify_all();
        // Linux has released the descriptor even on EINTR, so that counts as closed.
        const int error = ::close(next.fd) == 0 || errno == EINTR ? 0 : errno;
        // Stored before m_done, so whoever sees Done reads the final error.
        next.ticket->m_error = error;
        next.ticket->m_done = true;
        lock.lock();
        --m_closing;
        if (m_firstError == 0)
            m_firstError = error;
        m_room.notify_all();
    }
}
