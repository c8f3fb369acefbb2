#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The event loop of a thread without Qt: tasks posted from any thread run, in order, on the
// thread that runs the queue. The headless front end, the tests and the benchmarks receive the
// download worker's reports on it the way the page receives them on its window's thread.
class TaskQueue final {
public:
    void Post(std::function<void()> task);

    // Runs tasks as they come until done() is true; done is asked first and after every task.
    void RunUntil(const std::function<bool()>& done);

    // Runs the tasks queued now, without waiting for more.
    void RunPending();

    // How many tasks wait to run.
    size_t Pending() const;

    // A dispatcher for ReportChannel that queues here.
    std::function<void(std::function<void()>)> Dispatcher();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};
