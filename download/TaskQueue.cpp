/*
 * Post() appends under the mutex; RunUntil() and RunPending() take tasks out under it but run them
 * unlocked, so a task may itself post.
 */
#include "TaskQueue.h"

void TaskQueue::Post(std::function<void()> task)
{
    {
        const std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_posted.notify_one();
}

void TaskQueue::RunUntil(const std::function<bool()>& done)
{
    while (!done()) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // Nothing but a posted task ends this wait, even if done() turns true meanwhile.
            m_posted.wait(lock, [this] { return !m_tasks.empty(); });
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

void TaskQueue::RunPending()
{
    std::deque<std::function<void()>> tasks;
    {
        const std::lock_guard lock(m_mutex);
        // Tasks posted by these wait for the next run.
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task();
}

size_t TaskQueue::Pending() const
{
    const std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

std::function<void(std::function<void()>)> TaskQueue::Dispatcher()
{
    // Holds a bare pointer, so the queue must outlive the dispatcher.
    return [this](std::function<void()> task) { Post(std::move(task)); };
}
