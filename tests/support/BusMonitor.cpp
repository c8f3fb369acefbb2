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

BusMonitor::BusMonitor(const PrivateBus& bus, const std::string& destination) : m_bus(bus), m_destination(destination)
{
    const std::string match = "type='method_call',destination='" + destination + "'";
    // dbus-monitor writes what it sees to standard output, which goes to a file the test reads.
    m_running = m_process.Start({"/bin/sh", "-c", "exec /usr/bin/dbus-monitor --address \"$0\" \"$1\" >\"$2\"",
                                 bus.Address(), match, m_dir / "calls.log"},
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
    // The bus hands the monitor the calls in the order they came, and the monitor writes them in
    // its own time: once a call sent now shows in the log, every one before it does too.
    const std::string marker = "/kr/co/tovek/test/monitor" + std::to_string(++m_markers);
    const platform::dbus::BusPtr bus = m_bus.Connect();
    sd_bus_message* call = nullptr;
    if (!bus
        || sd_bus_message_new_method_call(bus.get(), &call, m_destination.c_str(), marker.c_str(),
                                          "org.freedesktop.DBus.Peer", "Ping")
               < 0)
        return;
    const platform::dbus::MessagePtr owned(call);
    if (sd_bus_message_set_expect_reply(call, 0) < 0 || sd_bus_send(bus.get(), call, nullptr) < 0
        || sd_bus_flush(bus.get()) < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Log().find("path=" + marker + ";") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<BusMonitor::Call> BusMonitor::Actions() const
{
    if (m_running)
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
