/*
 * Starts a program with posix_spawn, reads its standard output line by line, waits for a file to
 * appear, and ends the program. Start fills m_pid and, when asked to capture, m_stdout; the other
 * methods work from these, and -1 means there is none. Stop puts both back to -1, so the
 * destructor can call it whatever happened before.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ChildProcess::~ChildProcess()
{
    Stop();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logPath, bool captureStdout)
{
    int pipeFds[2] = {-1, -1};
    if (captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (captureStdout)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int spawned = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or ReadLine would never meet the end of the
    // output after the child ended.
    if (captureStdout) {
        ::close(pipeFds[1]);
        m_stdout = pipeFds[0];
    }
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

std::optional<std::string> ChildProcess::ReadLine()
{
    for (;;) {
        // One read may bring several lines or part of one. What follows the first line end stays
        // in m_pending for the next call.
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        char buffer[256];
        const ssize_t n = m_stdout < 0 ? 0 : ::read(m_stdout, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool ChildProcess::WaitForFile(const std::string& path) const
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int watch = ::inotify_init1(IN_CLOEXEC);
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    bool found = false;
    if (watch >= 0 && child >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
        // Looked at after the watch is in place, so a file created in between is not missed.
        pollfd fds[2] = {{watch, POLLIN, 0}, {child, POLLIN, 0}};
        while (!(found = std::filesystem::exists(path))) {
            // The minute starts again after each event in the folder. The pidfd becomes readable
            // when the child ends.
            if (::poll(fds, 2, 60000) <= 0 || (fds[1].revents & POLLIN))
                break;
            // Takes the events off the queue, so that the next poll blocks again.
            char events[4096];
            (void)::read(watch, events, sizeof events);
        }
    }
    if (watch >= 0)
        ::close(watch);
    if (child >= 0)
        ::close(child);
    return found;
}

void ChildProcess::Stop(int signal)
{
    if (m_stdout >= 0) {
        ::close(m_stdout);
        m_stdout = -1;
    }
    // kill with 0 or -1 would signal many processes instead of one child.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, signal);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}
