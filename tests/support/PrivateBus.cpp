/*
 * Launches dbus-daemon and dbusmock as child processes and connects sd-bus clients to them. The
 * daemon prints its address, Start stores it, and Running, Connect and the mocks all depend on it.
 * A started mock does not own its name yet, so callers use WaitForName before they call it.
 * ReadCalls later fetches what the mock recorded and hands it to a callback call by call.
 */
#include "PrivateBus.h"

#include "DBus.h"

#include <chrono>
#include <cstdint>
#include <sys/stat.h>
#include <thread>

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not expanded again: "a-a" with "a" replaced by "aa" gives "aa-aa" and ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

PrivateBus::PrivateBus()
{
    // With --nofork the daemon stays the child that m_process controls, and --print-address=1
    // writes the address to its standard output, where Start reads it.
    Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
}

// mkdtemp creates the folder for its owner alone; mode 0755 lets other users through to the socket
// inside. The placeholder is replaced before the daemon starts, as it reads the configuration at
// startup.
PrivateBus::PrivateBus(const std::string& configText)
{
    ::chmod(m_dir.Path().c_str(), 0755);
    const std::string config = m_dir / "bus.conf";
    WriteFile(config, Replace(configText, "@SOCKET@", m_dir / "bus_socket"));
    Start({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
}

std::string PrivateBus::SystemBusConfig()
{
    // Later rules override earlier ones, so the send_destination lines reopen the bus's own
    // interfaces after the general deny of method calls. The included policy files come last and
    // can grant names and calls to their services.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
)";
}

std::string PrivateBus::SessionBusConfig()
{
    // No service directory is listed, so the daemon finds nothing it could start on demand.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

bool PrivateBus::Start(const std::vector<std::string>& argv)
{
    if (!m_process.Start(argv, m_dir / "daemon.log", true))
        return false;
    // The first line of output is the address. A daemon that ends before printing one, for
    // instance over a bad configuration, leaves m_address empty and so Running() false.
    const auto line = m_process.ReadLine();
    if (!line || line->empty()) {
        m_process.Stop();
        return false;
    }
    m_address = *line;
    return true;
}

std::string PrivateBus::Log() const
{
    return ReadFile(m_dir / "daemon.log");
}

platform::dbus::BusPtr PrivateBus::Connect() const
{
    sd_bus* bus = nullptr;
    if (m_address.empty() || sd_bus_new(&bus) < 0)
        return nullptr;
    // Ownership is taken before the steps that can fail, so each early return releases the
    // connection.
    platform::dbus::BusPtr owned(bus);
    // Address and client mode must be set before the start. Client mode makes sd-bus say Hello to
    // the daemon and get a unique name, without which the daemon would not pass on its calls.
    if (sd_bus_set_address(bus, m_address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

bool PrivateBus::WaitForName(const std::string& name, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const platform::dbus::BusPtr bus = Connect();
    if (!bus)
        return false;
    // The name is asked for at least once, even with a timeout of 0. A failed call counts as "not
    // yet" and is repeated after 50 ms until the deadline.
    do {
        platform::dbus::Error error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", error.Get(), &reply, "s", name.c_str())
            >= 0) {
            const platform::dbus::MessagePtr owned(reply);
            // sd-bus stores a D-Bus boolean in an int, so a bool here would be overwritten past
            // its end.
            int has = 0;
            if (sd_bus_message_read(reply, "b", &has) >= 0 && has)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

DBusMock::DBusMock(const PrivateBus& bus, bool systemBus, const std::string& templateName,
                   const std::string& parametersJson)
{
    if (!bus.Running())
        return;
    // dbusmock reads the bus address from the environment of its own process.
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    // Both variables return to their old values when the constructor ends; the child keeps the
    // environment it was started with.
    const ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    // Without a log file dbusmock prints every call on the test's standard output.
    std::vector<std::string> argv {"/usr/bin/python3", "-m", "dbusmock", systemBus ? "--system" : "--session",
                                   "--logfile", m_dir / "calls.log", "--template", templateName};
    if (!parametersJson.empty()) {
        argv.push_back("--parameters");
        argv.push_back(parametersJson);
    }
    // True means that the process was launched, not that the template has loaded or owns its name.
    m_running = m_process.Start(argv, m_dir / "mock.log", false);
}

std::string DBusMock::Log() const
{
    return ReadFile(m_dir / "mock.log");
}

bool DBusMock::ReadCalls(sd_bus* client, const char* service, const char* object, const CallReader& each)
{
    sd_bus_message* reply = nullptr;
    if (!client
        || sd_bus_call_method(client, service, object, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, &reply, "")
               < 0)
        return false;
    // The reply is an array of structs: a timestamp, the method's name and an array of variants
    // with the arguments.
    const platform::dbus::MessagePtr owned(reply);
    sd_bus_message_enter_container(reply, 'a', "(tsav)");
    while (sd_bus_message_enter_container(reply, 'r', "tsav") > 0) {
        uint64_t when = 0;
        const char* method = nullptr;
        sd_bus_message_read(reply, "ts", &when, &method);
        sd_bus_message_enter_container(reply, 'a', "v");
        each(method ? method : "", reply);
        // A container can only be left at its end, so whatever the callback did not read is
        // skipped. The callback must have left every container it entered, or this loop would work
        // on the wrong level.
        while (sd_bus_message_at_end(reply, false) == 0)
            sd_bus_message_skip(reply, "v");
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
    }
    return true;
}
