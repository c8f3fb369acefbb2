#pragma once

#include "ChildProcess.h"
#include "DemoService.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The command-line download as a process of its own, driven the way the owner drives the page
// (signals for go on, pause and close), and everything it printed, line by line.
class FrontEndRun final {
public:
    FrontEndRun() = default;
    FrontEndRun(const FrontEndRun&) = delete;
    FrontEndRun& operator=(const FrontEndRun&) = delete;
    ~FrontEndRun();

    // Starts the download of service's map set into dest with the further options; its errors go
    // to log. A download that is still running `limit` later is killed, so that one that waits for
    // ever fails its test rather than holding up the suite.
    bool Start(const DemoService& service, const std::string& dest, const std::vector<std::string>& options,
               const std::string& log, std::chrono::seconds limit = std::chrono::seconds(600));

    // The first line from here on that begins with prefix; the lines before it are kept in Seen.
    // A text that says so when the front end ended without such a line.
    std::string LineStartingWith(const std::string& prefix);
    // How many lines seen so far begin with prefix.
    size_t CountLines(const std::string& prefix) const;

    // Closes it as the owner closes the page, and keeps every line it printed.
    void Close();
    // Waits for it to end, keeping every line it printed.
    void Finish();

    ChildProcess& Process() { return m_process; }
    const std::string& Seen() const { return m_seen; }
    void ForgetSeen() { m_seen.clear(); }

private:
    void StopWatch();

    ChildProcess m_process;
    std::string m_seen;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_watchEnded = false;
    std::thread m_watch;
};
