#pragma once

#include "DBus.h"
#include "PrivateBus.h"
#include "TempDir.h"

#include <string>
#include <vector>

// A fake logind: python3-dbusmock's "logind" template on a bus of the test's own, which stands in
// for the system bus (DBUS_SYSTEM_BUS_ADDRESS) while the object lives. The template lacks the
// shutdown calls, so they are added as methods that only record their calls.
class LogindMock final {
public:
    struct Call {
        std::string method;
        std::vector<std::string> args; // numbers in decimal, booleans as 0 or 1
    };

    LogindMock();

    bool Running() const { return m_client != nullptr; }
    std::string Log() const { return m_bus.Log() + m_mock.Log(); }

    // Makes a method of the manager refuse every call with AccessDenied, as logind does when the
    // caller is not allowed.
    bool Refuse(const std::string& method, const std::string& inSignature, const std::string& outSignature) const;

    // The calls the manager received, oldest first.
    std::vector<Call> Calls() const;

    // (what, who, why, mode) of every lock that logind holds.
    std::vector<std::vector<std::string>> Inhibitors() const;

private:
    bool AddMethod(const std::string& method, const std::string& inSignature, const std::string& outSignature,
                   const std::string& code) const;

    PrivateBus m_bus;
    ScopedEnv m_systemBus;
    DBusMock m_mock;
    platform::dbus::BusPtr m_client;
};
