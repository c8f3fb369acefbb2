#pragma once

#include "ChildProcess.h"
#include "DBus.h"
#include "TempDir.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A dbus-daemon of the test's own, so that nothing reaches the machine's real buses. Session type
// by default; a system-type bus takes the test's own configuration text (policy, listen address),
// in which "@SOCKET@" stands for a socket path in the bus's temporary folder. Every local user may
// reach the socket, so a test can run clients as another user. Stopped and awaited when destroyed.
class PrivateBus final {
public:
    PrivateBus();
    explicit PrivateBus(const std::string& configText);
    ~PrivateBus() = default;

    // A system bus as the machine's: any local user may connect, and the policies that the installed
    // services bring (/usr/share/dbus-1/system.d) say who may own their names and call them.
    static std::string SystemBusConfig();
    // A session bus that starts no service by itself: a desktop service installed on the machine
    // (a notification daemon) must not answer in place of the test's mock, nor where the test
    // wants none.
    static std::string SessionBusConfig();

    bool Running() const { return !m_address.empty(); }
    // What to put into DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& Address() const { return m_address; }
    const std::string& Folder() const { return m_dir.Path(); }
    std::string Log() const;

    // A new client connection to this bus; null when nobody listens.
    platform::dbus::BusPtr Connect() const;

    // Waits until a client owns name on this bus; false after timeoutMs.
    bool WaitForName(const std::string& name, int timeoutMs = 20000) const;

private:
    bool Start(const std::vector<std::string>& argv);

    TempDir m_dir;
    ChildProcess m_process;
    std::string m_address;
};

// A python3-dbusmock server on a private bus: a template ("logind", ..., or the path of a template
// file) with its parameters as a JSON text, started with the bus address in both
// DBUS_*_BUS_ADDRESS variables. Stopped when destroyed.
class DBusMock final {
public:
    DBusMock(const PrivateBus& bus, bool systemBus, const std::string& templateName,
             const std::string& parametersJson = "");
    bool Running() const { return m_running; }
    std::string Log() const;

    // Reads the calls the mock at object of service recorded (its GetCalls), oldest first: each is
    // handed to each with its method's name and the reply positioned at the call's first argument,
    // every argument wrapped in a variant. Arguments each leaves unread are skipped. False when the
    // mock could not be asked.
    using CallReader = std::function<void(std::string_view method, sd_bus_message* arguments)>;
    static bool ReadCalls(sd_bus* client, const char* service, const char* object, const CallReader& each);

private:
    TempDir m_dir;
    ChildProcess m_process;
    bool m_running = false;
};
