#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The host's end of the guest's agent (GuestAgent.cpp) on a connected socket: starts shell
// commands in the guest and gathers what each prints and how it ends, for several at once. A
// thread of its own reads the socket, so a command's output never waits for the test to look.
class GuestShell final {
public:
    explicit GuestShell(int socket);
    GuestShell(const GuestShell&) = delete;
    GuestShell& operator=(const GuestShell&) = delete;
    ~GuestShell();

    // Waits for the agent's word that the guest is up, then sets the guest's clock to the host's.
    bool WaitReady(std::chrono::seconds timeout);

    // Starts sh -c command in the guest with input on its stdin; its number.
    std::uint32_t Start(const std::string& command, const std::string& input = {});
    // The next whole line command printed (stdout and stderr together), without its line end; none
    // once it ended and every line was taken (the last one may lack its line end), or after timeout.
    std::optional<std::string> ReadLine(std::uint32_t command, std::chrono::seconds timeout);
    // Everything command prints from now until it ends, and its exit status (-1: the guest went
    // away or the timeout passed).
    int Wait(std::uint32_t command, std::string& output, std::chrono::seconds timeout);
    // Sends the signal to the command's process group.
    void Signal(std::uint32_t command, int signal);

    // False once the guest's end is gone.
    bool Connected() const;

private:
    struct Command {
        std::string output;
        std::optional<int> exit;
    };

    void Read();
    void Send(const std::string& bytes);

    int m_socket;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint32_t, Command> m_commands;
    std::uint32_t m_next = 1;
    bool m_ready = false;
    bool m_gone = false;
    std::thread m_reader;
};
