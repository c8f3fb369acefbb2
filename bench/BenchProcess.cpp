#include "BenchProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr std::string_view kPeakPrefix = "peak memory ";

}  // namespace

Outcome Run(const std::vector<std::string>& argv, const std::string& outputPath, bool keepLines)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    Outcome outcome;
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // Read as it comes, so that each line's moment is when the program printed it.
    std::ofstream output(outputPath, std::ios::trunc);
    std::string pending;
    char buffer[4096];
    ssize_t got = 0;
    while (spawned == 0 && ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))) {
        if (got < 0)
            continue;
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Written as it comes, so that a run that hangs shows where.
        output.write(buffer, got).flush();
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // The child's ru_maxrss would not do: exec keeps the largest size of the memory it
            // replaced, which was this benchmark's own, so the front end reports its own high-water mark.
            if (line.rfind(kPeakPrefix, 0) == 0)
                outcome.peakKiB = std::atol(line.c_str() + kPeakPrefix.size());
            if (keepLines)
                outcome.lines.push_back({at, line});
            outcome.lastLine = std::move(line);
        }
    }
    ::close(pipeFds[0]);
    int status = -1;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return outcome;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        outcome.seconds = seconds;
    return outcome;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
