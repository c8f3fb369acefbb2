#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A server program that a test starts; it is ended and awaited when the object dies, so no
// test leaves a process behind.
class ChildProcess final {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts argv[0] (a path) with stderr appended to logPath. With captureStdout its standard
    // output can be read with ReadLine.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath, bool captureStdout);

    // The next line of the child's standard output, without its line end; none once it closed.
    std::optional<std::string> ReadLine();

    // Waits until path exists; false when the child ends first or nothing happens for a minute.
    bool WaitForFile(const std::string& path) const;

    // Sends the signal and waits for the child to end. Does nothing when none runs.
    void Stop(int signal = SIGTERM);

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_pending;
};
