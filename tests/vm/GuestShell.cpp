/*
 * Turns the agent's single stream of frames into separate output and exit status for each command.
 * The reader thread files each frame under its command number and wakes the waiters; ReadLine and
 * Wait sleep on the same condition and take from what was gathered. The mutex guards the command
 * map and the ready and gone flags. Once the stream ends or breaks, the gone flag releases every
 * waiter.
 */
#include "GuestShell.h"

#include "AgentFrame.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// m_reader is the last member declared, so the mutex, the condition and the map exist before the
// thread uses them.
GuestShell::GuestShell(int socket) : m_socket(socket), m_reader([this] { Read(); }) {}

GuestShell::~GuestShell()
{
    ::shutdown(m_socket, SHUT_RDWR);
    // The shutdown above ends the reader's blocking read, without which this join could wait
    // forever; the socket is closed only when nobody reads it.
    m_reader.join();
    ::close(m_socket);
}

void GuestShell::Read()
{
    // Outlives each read, because a frame may arrive in pieces.
    std::string received;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_socket, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(n));
        bool broken = false;
        const std::lock_guard lock(m_mutex);
        while (auto frame = AgentFrame::Take(received, broken)) {
            if (frame->kind == AgentFrame::Kind::Ready)
                m_ready = true;
            else if (frame->kind == AgentFrame::Kind::Output)
                m_commands[frame->command].output += frame->payload;
            else if (frame->kind == AgentFrame::Kind::Exit)
                m_commands[frame->command].exit = std::stoi(frame->payload);
        }
        m_changed.notify_all();
        if (broken)
            break;
    }
    const std::lock_guard lock(m_mutex);
    m_gone = true;
    m_changed.notify_all();
}

void GuestShell::Send(const std::string& bytes)
{
    // The socket is written by the test's thread only; the reader never writes.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

bool GuestShell::WaitReady(std::chrono::seconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [this] { return m_ready || m_gone; }) || !m_ready)
        return false;
    // Sending can block until the guest reads, and the reader needs the mutex meanwhile to take in
    // output.
    lock.unlock();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    Send(AgentFrame {AgentFrame::Kind::Clock, 0,
                     std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())}
             .Encode());
    return true;
}

std::uint32_t GuestShell::Start(const std::string& command, const std::string& input)
{
    std::uint32_t id = 0;
    {
        const std::lock_guard lock(m_mutex);
        id = m_next++;
        m_commands[id];
    }
    std::string payload = command;
    payload += '\0';
    payload += input;
    Send(AgentFrame {AgentFrame::Kind::Run, id, payload}.Encode());
    return id;
}

std::optional<std::string> GuestShell::ReadLine(std::uint32_t command, std::chrono::seconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The reference holds while the wait lets go of the mutex, since a std::map does not move its
    // entries when others are added.
    Command& state = m_commands[command];
    const bool some = m_changed.wait_for(lock, timeout, [&] {
        return state.output.find('\n') != std::string::npos || state.exit || m_gone;
    });
    const std::size_t end = state.output.find('\n');
    // On a timeout an unfinished line stays in the buffer for the next call.
    if (!some || (end == std::string::npos && state.output.empty()))
        return std::nullopt;
    std::string line = state.output.substr(0, end);
    // From "ab\ncd" the line is "ab" and "cd" stays; with no line end, the whole rest is taken.
    state.output.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    return line;
}

int GuestShell::Wait(std::uint32_t command, std::string& output, std::chrono::seconds timeout)
{
    std::unique_lock lock(m_mutex);
    Command& state = m_commands[command];
    m_changed.wait_for(lock, timeout, [&] { return state.exit || m_gone; });
    output = std::move(state.output);
    state.output.clear();
    const int exit = state.exit.value_or(-1);
    // After a timeout the entry stays, so a later Wait can still get the status. Once the status
    // is handed over, the number is spent.
    if (state.exit)
        m_commands.erase(command);
    return exit;
}

void GuestShell::Signal(std::uint32_t command, int signal)
{
    Send(AgentFrame {AgentFrame::Kind::Signal, command, std::to_string(signal)}.Encode());
}

bool GuestShell::Connected() const
{
    const std::lock_guard lock(m_mutex);
    return !m_gone;
}
