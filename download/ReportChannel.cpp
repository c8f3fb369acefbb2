/*
 * Carries reports to the page and the progress counts as tasks handed to the dispatch function.
 * Post does not wait for its report; Send builds on it and blocks until the report has run or the
 * channel is closed. The mutex and the closed flag sit in a block each task shares, so a task can
 * still look at them once the channel is gone.
 */
#include "ReportChannel.h"

ReportChannel::ReportChannel(DownloadProgress& progress, DownloadPage& page, Dispatch dispatch)
    : m_progress(progress), m_page(page), m_dispatch(std::move(dispatch))
{
}

ReportChannel::~ReportChannel()
{
    Close();
}

bool ReportChannel::PageExists() const
{
    const std::lock_guard lock(m_shared->mutex);
    return !m_shared->closed;
}

void ReportChannel::Close()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->closed = true;
    }
    // Wakes every waiting Send: its report may never run now, so closed alone has to release it.
    m_shared->handled.notify_all();
}

void ReportChannel::Post(std::function<void()> report)
{
    if (!PageExists())
        return;
    // The task looks again when it runs: a report queued before the page went away is dropped.
    m_dispatch([shared = m_shared, report = std::move(report)] {
        {
            const std::lock_guard lock(shared->mutex);
            if (shared->closed)
                return;
        }
        // Runs with the mutex released, so that a report may itself call PageExists or Close.
        report();
    });
}

void ReportChannel::Send(std::function<void()> report)
{
    auto done = std::make_shared<bool>(false); // guarded by the shared mutex
    // The flag is shared by pointer because Send can return on closed while the task still exists.
    Post([shared = m_shared, done, report = std::move(report)] {
        report();
        {
            const std::lock_guard lock(shared->mutex);
            *done = true;
        }
        shared->handled.notify_all();
    });
    std::unique_lock lock(m_shared->mutex);
    m_shared->handled.wait(lock, [&] { return *done || m_shared->closed; });
}

void ReportChannel::SendProgress(std::unique_ptr<ProgressRecord> record)
{
    // The record is copied because std::function needs a copyable callable, which a captured
    // unique_ptr would prevent; it must not be null.
    Send([this, record = *record] { m_page.OnDownloadProgress(record, m_progress.CreditReport(record)); });
}

void ReportChannel::PostProgress(std::unique_ptr<ProgressRecord> record)
{
    Post([this, record = *record] { m_page.OnDownloadProgress(record, m_progress.CreditReport(record)); });
}

void ReportChannel::PostError(std::string text)
{
    Post([this, text = std::move(text)] {
        m_progress.TakeBackFile();
        m_page.OnDownloadError(text);
    });
}

void ReportChannel::PostLocalFailure(LocalFailure failure, std::string text)
{
    Post([this, failure, text = std::move(text)] {
        m_progress.TakeBackFile();
        m_page.OnLocalFailure(failure, text);
    });
}

void ReportChannel::PostLog(std::string text)
{
    Post([this, text = std::move(text)] { m_page.OnDownloadLog(text); });
}

void ReportChannel::SendTakeBack()
{
    // Sent rather than posted, so that the count is taken back before the caller goes on, unless
    // the channel closes first.
    Send([this] { m_progress.TakeBackFile(); });
}

void ReportChannel::SendTakeBackFinished(uint32_t size)
{
    Send([this, size] { m_progress.TakeBackFinished(size); });
}

void ReportChannel::PostCheckingStick(uint64_t read, uint64_t total)
{
    Post([this, read, total] { m_page.OnCheckingStick(read, total); });
}

void ReportChannel::PostFlushing(bool on)
{
    Post([this, on] { m_page.OnFlushingStick(on); });
}

void ReportChannel::PostEntryFinished()
{
    Post([this] { m_progress.FinishEntry(); });
}

void ReportChannel::PostWorkerEnded(int exitCode)
{
    Post([this, exitCode] { m_page.OnWorkerEnded(exitCode); });
}
