#include "BenchProcess.h"

#include <algorithm>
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

Outcome Run(const std::vector<std::string>& argv, const std::string& outputPath)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Outcome outcome;
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return outcome;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The child's ru_maxrss would not do: exec keeps the largest size of the memory it replaced,
    // which was this benchmark's own, so the front end reports its own high-water mark.
    std::ifstream output(outputPath);
    for (std::string line; std::getline(output, line);) {
        if (line.rfind(kPeakPrefix, 0) == 0)
            outcome.peakKiB = std::atol(line.c_str() + kPeakPrefix.size());
        outcome.lastLine = line;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        outcome.seconds = seconds;
    return outcome;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
