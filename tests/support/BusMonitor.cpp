#include "BusMonitor.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace {

constexpr const char* kQueries[] = {"GetManagedObjects", "Ping", "Get", "GetAll", "Introspect"};

std::string Field(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find(key + "=");
    if (at == std::string::npos)
        return {};
    const std::size_t begin = at + key.size() + 1;
    return line.substr(begin, line.find_first_of(" ;", begin) - begin);
}

bool IsQuery(const std::string& member)
{
    for (const char* query : kQueries) {
        if (member == query)
            return true;
    }
    return false;
}

}  // namespace

BusMonitor::BusMonitor(const std::string& busAddress, const std::string& destination)
{
    const std::string match = "type='method_call',destination='" + destination + "'";
    // dbus-monitor writes what it sees to standard output, which goes to a file the test reads.
    m_running = m_process.Start({"/bin/sh", "-c", "exec /usr/bin/dbus-monitor --address \"$0\" \"$1\" >\"$2\"",
                                 busAddress, match, m_dir / "calls.log"},
                                m_dir / "monitor.log", false);
    // It says it lost its name on the bus once it has become a monitor.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_running && Log().find("NameLost") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            m_running = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<BusMonitor::Call> BusMonitor::Actions() const
{
    std::vector<Call> calls;
    std::istringstream lines(Log());
    bool inAction = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("method call ", 0) == 0) {
            const std::string member = Field(line, "member");
            inAction = !IsQuery(member);
            if (inAction)
                calls.push_back({member, line + "\n"});
        } else if (line.rfind(' ', 0) != 0) {
            inAction = false;
        } else if (inAction) {
            calls.back().text += line + "\n";
        }
    }
    return calls;
}

std::vector<std::string> BusMonitor::ActionNames() const
{
    std::vector<std::string> names;
    for (const Call& call : Actions())
        names.push_back(call.member);
    return names;
}

std::string BusMonitor::Log() const
{
    return ReadFile(m_dir / "calls.log");
}
