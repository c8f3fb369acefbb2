#include "BusMonitor.h"

#include <systemd/sd-bus.h>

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

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

BusMonitor::BusMonitor(const std::string& busAddress, const std::string& destination)
    : m_busAddress(busAddress), m_destination(destination)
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

void BusMonitor::CatchUp() const
{
    // The bus hands the monitor the calls in the order it takes them in, so once a ping sent now is
    // in the log, every call answered before is too.
    const size_t pings = CountOf(Log(), "member=Ping");
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return;
    const bool sent = sd_bus_set_address(bus, m_busAddress.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0
                      && sd_bus_start(bus) >= 0
                      && sd_bus_call_method(bus, m_destination.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                                            nullptr, nullptr, "")
                             >= 0;
    sd_bus_flush_close_unref(bus);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent && CountOf(Log(), "member=Ping") <= pings && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::vector<BusMonitor::Call> BusMonitor::Actions() const
{
    CatchUp();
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
