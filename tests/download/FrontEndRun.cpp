/*
 * Runs the command-line download as a child process, collects its output and limits its running
 * time. Start launches the child and a watch thread that kills it at the limit; reading lines
 * fills m_seen, and Finish or the destructor ends the watch before stopping the process.
 */
#include "FrontEndRun.h"

#include <csignal>

FrontEndRun::~FrontEndRun()
{
    StopWatch();
    m_process.Stop();
}

bool FrontEndRun::Start(const DemoService& service, const std::string& dest, const std::vector<std::string>& options,
                        const std::string& log, std::chrono::seconds limit)
{
    StopWatch();
    std::vector<std::string> argv = service.FrontEndCommand(TOVEK_DOWNLOAD_PATH, dest);
    argv.insert(argv.end(), options.begin(), options.end());
    if (!m_process.Start(argv, log, true))
        return false;
    // Reset before the thread starts, or a watch left over from an earlier run would make the new
    // one return at once.
    m_watchEnded = false;
    m_watch = std::thread([this, limit, pid = m_process.Pid()] {
        std::unique_lock lock(m_mutex);
        if (!m_ended.wait_for(lock, limit, [this] { return m_watchEnded; }))
            ::kill(pid, SIGKILL);
    });
    return true;
}

void FrontEndRun::StopWatch()
{
    if (!m_watch.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_watchEnded = true;
    }
    m_ended.notify_all();
    m_watch.join();
}

std::string FrontEndRun::LineStartingWith(const std::string& prefix)
{
    while (const auto line = m_process.ReadLine()) {
        m_seen += *line + "\n";
        if (line->rfind(prefix, 0) == 0)
            return *line;
    }
    return "(no line \"" + prefix + "\"; the front end ended)";
}

size_t FrontEndRun::CountLines(const std::string& prefix) const
{
    // The added newline lets the first line match too: "ab\nac\n" with prefix "a" matches at 0 and
    // 3, giving 2.
    const std::string lines = "\n" + m_seen;
    const std::string start = "\n" + prefix;
    size_t count = 0;
    for (size_t at = 0; (at = lines.find(start, at)) != std::string::npos; ++at)
        ++count;
    return count;
}

void FrontEndRun::Close()
{
    if (m_process.Running())
        ::kill(m_process.Pid(), SIGTERM);
    Finish();
}

void FrontEndRun::Finish()
{
    // The watch still runs during this loop, so a hung child is killed at the limit.
    while (const auto line = m_process.ReadLine())
        m_seen += *line + "\n";
    StopWatch();
    m_process.Stop();
}
