#pragma once

#include "GuestShell.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One command running in the guest in the background, read line by line as it prints, e.g. the
// download front end's "pass N", "hold gone ...", "complete". Every line taken stays in Transcript
// for a failure message.
class GuestCommand final {
public:
    GuestCommand(GuestShell& shell, std::uint32_t id) : m_shell(shell), m_id(id) {}

    // The next line; none once the command ended and printed everything, or after timeout.
    std::optional<std::string> ReadLine(std::chrono::seconds timeout);
    // Reads up to the first line that starts with one of prefixes, and returns it; none when the
    // command ends or the timeout passes first.
    std::optional<std::string> WaitForLine(const std::vector<std::string_view>& prefixes, std::chrono::seconds timeout);
    // The rest of its lines and its exit status (-1: not in time).
    int Wait(std::chrono::seconds timeout);
    void Signal(int signal) { m_shell.Signal(m_id, signal); }

    const std::vector<std::string>& Lines() const { return m_lines; }
    std::string Transcript() const;

private:
    GuestShell& m_shell;
    std::uint32_t m_id;
    std::vector<std::string> m_lines;
};
