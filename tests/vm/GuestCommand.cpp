/*
 * Reads one guest command's output through a GuestShell, by the command's number, and keeps each
 * line it takes. WaitForLine goes through ReadLine, so the lines it passes over are kept too, and
 * Wait adds what is left, which keeps Transcript in printed order.
 */
#include "GuestCommand.h"

#include <sstream>

std::optional<std::string> GuestCommand::ReadLine(std::chrono::seconds timeout)
{
    auto line = m_shell.ReadLine(m_id, timeout);
    if (line)
        m_lines.push_back(*line);
    return line;
}

std::optional<std::string> GuestCommand::WaitForLine(const std::vector<std::string_view>& prefixes,
                                                     std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // What is left is cut to whole seconds, so with 0.9 s to go this gives 0 and the wait
        // ends.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const auto line = ReadLine(left);
        if (!line)
            return std::nullopt;
        for (const std::string_view prefix : prefixes) {
            if (line->starts_with(prefix))
                return line;
        }
    }
}

int GuestCommand::Wait(std::chrono::seconds timeout)
{
    std::string rest;
    const int exit = m_shell.Wait(m_id, rest, timeout);
    std::istringstream lines(rest);
    for (std::string line; std::getline(lines, line);)
        m_lines.push_back(line);
    return exit;
}

std::string GuestCommand::Transcript() const
{
    std::string text;
    for (const auto& line : m_lines)
        text += line + "\n";
    return text;
}
