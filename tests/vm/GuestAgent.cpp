// The guest's last process 1: runs the host's commands in the guest and sends back their output
// and exit status over the virtio-serial port named "tovek.agent" (see AgentFrame). Several
// commands run at once; each gets its own session, so a signal reaches all of its processes.
// As process 1 it also reaps every orphan the commands leave.
//
//   tovek-vm-agent   (started by guest-boot once the guest's services are up)

#include "AgentFrame.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Command {
    pid_t pid = -1;
    int output = -1;                // the read end of its stdout and stderr; -1 once at its end
    std::optional<int> status;      // set once reaped
};

std::string PortPath()
{
    DIR* ports = ::opendir("/sys/class/virtio-ports");
    std::string found;
    while (dirent* entry = ports ? ::readdir(ports) : nullptr) {
        const std::string name = entry->d_name;
        char text[64] = {};
        std::FILE* file = std::fopen(("/sys/class/virtio-ports/" + name + "/name").c_str(), "re");
        if (!file)
            continue;
        const bool read = std::fgets(text, sizeof text, file) != nullptr;
        std::fclose(file);
        if (read && std::string(text) == "tovek.agent\n")
            found = "/dev/" + name;
    }
    if (ports)
        ::closedir(ports);
    return found;
}

void WriteAll(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(1); // the host is gone: nothing is left to serve
        done += static_cast<std::size_t>(n);
    }
}

void Send(int port, AgentFrame::Kind kind, std::uint32_t command, const std::string& payload)
{
    WriteAll(port, AgentFrame {kind, command, payload}.Encode());
}

// Starts /bin/sh -c text in a session of its own, with input on its stdin.
Command Spawn(const std::string& text, const std::string& input)
{
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    // Small inputs only (check lists), so one write before the command reads is fine.
    if (pid > 0 && !input.empty())
        WriteAll(in[1], input);
    ::close(in[1]);
    if (pid < 0) {
        ::close(out[0]);
        return {};
    }
    return {pid, out[0], std::nullopt};
}

void SetClock(const std::string& nanoseconds)
{
    const unsigned long long now = std::strtoull(nanoseconds.c_str(), nullptr, 10);
    const timespec clock {static_cast<time_t>(now / 1000000000ull), static_cast<long>(now % 1000000000ull)};
    ::clock_settime(CLOCK_REALTIME, &clock);
}

}  // namespace

int main()
{
    const std::string path = PortPath();
    const int port = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (port < 0) {
        std::fprintf(stderr, "tovek-vm-agent: no virtio port named tovek.agent\n");
        for (;;)
            ::pause(); // process 1 must not end
    }
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &children, nullptr);
    const int reaper = ::signalfd(-1, &children, SFD_CLOEXEC);

    std::map<std::uint32_t, Command> commands;
    std::string received;
    Send(port, AgentFrame::Kind::Ready, 0, "");
    for (;;) {
        std::vector<pollfd> fds {{port, POLLIN, 0}, {reaper, POLLIN, 0}};
        std::vector<std::uint32_t> owners {0, 0};
        for (const auto& [id, command] : commands) {
            if (command.output >= 0) {
                fds.push_back({command.output, POLLIN, 0});
                owners.push_back(id);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return 1;

        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[65536];
            const ssize_t n = ::read(port, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                ::usleep(100000); // the host side is not connected yet: wait for it
        }
        bool broken = false;
        while (auto frame = AgentFrame::Take(received, broken)) {
            if (frame->kind == AgentFrame::Kind::Clock) {
                SetClock(frame->payload);
            } else if (frame->kind == AgentFrame::Kind::Run) {
                const std::size_t split = frame->payload.find('\0');
                const Command started = Spawn(frame->payload.substr(0, split),
                                              split == std::string::npos ? "" : frame->payload.substr(split + 1));
                if (started.pid < 0)
                    Send(port, AgentFrame::Kind::Exit, frame->command, "127");
                else
                    commands[frame->command] = started;
            } else if (frame->kind == AgentFrame::Kind::Signal) {
                const auto found = commands.find(frame->command);
                if (found != commands.end() && !found->second.status)
                    ::kill(-found->second.pid, std::atoi(frame->payload.c_str()));
            }
        }
        if (broken)
            return 1;

        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            (void)::read(reaper, &info, sizeof info);
        }
        int status = 0;
        for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
            for (auto& [id, command] : commands) {
                if (command.pid == pid)
                    command.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Command& command = commands[owners[i]];
            char buffer[65536];
            const ssize_t n = ::read(command.output, buffer, sizeof buffer);
            if (n > 0) {
                Send(port, AgentFrame::Kind::Output, owners[i], std::string(buffer, static_cast<std::size_t>(n)));
            } else if (n == 0 || errno != EINTR) {
                ::close(command.output);
                command.output = -1;
            }
        }
        // A command is over once it has ended and everything it (and what it left running) wrote is sent.
        for (auto it = commands.begin(); it != commands.end();) {
            if (it->second.status && it->second.output < 0) {
                Send(port, AgentFrame::Kind::Exit, it->first, std::to_string(*it->second.status));
                it = commands.erase(it);
            } else {
                ++it;
            }
        }
    }
}
