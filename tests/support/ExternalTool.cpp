/*
 * Runs a tool with its standard streams on two pipes: all input is written and its pipe closed,
 * then the output is read to its end, and only then is the process reaped. The exit code stays -1
 * when the tool could not be started or did not exit by itself.
 */
#include "ExternalTool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string Locate(const std::string& name)
{
    // The added folders come last, so a tool found on PATH wins. PATH=/usr/bin is searched as
    // /usr/bin:/usr/sbin:/sbin.
    const std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ":/usr/sbin:/sbin";
    std::size_t begin = 0;
    while (begin <= path.size()) {
        // Without a further colon, find gives npos and the minimum cuts it to the length. The next
        // begin then lies past the end and stops the loop. Empty elements are passed over.
        const std::size_t end = std::min(path.find(':', begin), path.size());
        const std::string candidate = path.substr(begin, end - begin) + "/" + name;
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return name;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& input)
{
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the pipes' own descriptors out of the tool, while the copies made by
    // dup2 stay open. A tool that inherited the writing end of its own input would never see that
    // input end.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string program = Locate(argv.at(0));
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);

    ToolRun run;
    if (spawned == 0 && !input.empty()) {
        // A tool that stops reading early must not take the test down with it.
        std::signal(SIGPIPE, SIG_IGN);
        ssize_t written = 0;
        for (std::size_t done = 0; done < input.size(); done += static_cast<std::size_t>(written)) {
            // A pipe may take only part of the data, so the next round goes on from what was
            // written.
            written = ::write(toChild[1], input.data() + done, input.size() - done);
            if (written <= 0)
                break;
        }
    }
    ::close(toChild[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fromChild[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fromChild[0]);
    int status = 0;
    // A tool killed by a signal has no exit status, so the code stays -1.
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}
