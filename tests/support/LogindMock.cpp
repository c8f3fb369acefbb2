/*
 * Starts a mock logind on a private bus and talks to it over a client connection of its own, both
 * to shape its methods and to read back what it was asked. The client doubles as the sign of
 * success: it exists only if the mock came up and the added methods were accepted.
 */
#include "LogindMock.h"

#include <cstdint>

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kObject = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// Number must have exactly the width sd-bus stores for type, since the value is written through an
// untyped pointer. That is why a D-Bus boolean is read as int32_t.
template <typename Number>
std::string ReadNumber(sd_bus_message* message, char type)
{
    Number value {};
    sd_bus_message_read_basic(message, type, &value);
    return std::to_string(value);
}

// One basic value of a call's arguments as text; containers are skipped and shown as "?".
std::string ReadBasic(sd_bus_message* message, char type)
{
    switch (type) {
    case 's':
    case 'o':
    case 'g': {
        const char* text = nullptr;
        sd_bus_message_read_basic(message, type, &text);
        return text ? text : "";
    }
    case 'b':
    case 'i':
        return ReadNumber<int32_t>(message, type);
    case 'u':
        return ReadNumber<uint32_t>(message, type);
    case 't':
        return ReadNumber<uint64_t>(message, type);
    case 'x':
        return ReadNumber<int64_t>(message, type);
    default:
        sd_bus_message_skip(message, nullptr);
        return "?";
    }
}

}  // namespace

// The order of the members matters: the bus must exist before its address goes into the
// environment, and the mock starts after that.
LogindMock::LogindMock()
    : m_systemBus("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address()), m_mock(m_bus, true, "logind")
{
    if (!m_mock.Running() || !m_bus.WaitForName(kService))
        return;
    // The variable already points at the private bus, so this opens that one and not the
    // machine's.
    m_client = platform::dbus::OpenSystemBus();
    if (m_client && !(AddMethod("ScheduleShutdown", "st", "", "") && AddMethod("SetWallMessage", "sb", "", "")))
        m_client.reset();
}

bool LogindMock::AddMethod(const std::string& method, const std::string& inSignature,
                           const std::string& outSignature, const std::string& code) const
{
    // The five strings are the interface, the method's name, its input and output signatures, and
    // the Python code run on each call. Empty code makes a method that does nothing further.
    return sd_bus_call_method(m_client.get(), kService, kObject, kMock, "AddMethod", nullptr, nullptr, "sssss",
                              kManager, method.c_str(), inSignature.c_str(), outSignature.c_str(), code.c_str())
           >= 0;
}

// The mock turns the raised Python exception into a D-Bus error reply of the given name.
bool LogindMock::Refuse(const std::string& method, const std::string& inSignature,
                        const std::string& outSignature) const
{
    return AddMethod(method, inSignature, outSignature,
                     "raise dbus.exceptions.DBusException('Access denied', "
                     "name='org.freedesktop.DBus.Error.AccessDenied')");
}

std::vector<LogindMock::Call> LogindMock::Calls() const
{
    std::vector<Call> calls;
    const auto read = [&calls](std::string_view method, sd_bus_message* arguments) {
        Call call {std::string(method), {}};
        const char* contents = nullptr;
        // Each argument comes wrapped in a variant, and the peek yields the signature inside it. A
        // ScheduleShutdown call with "poweroff" and 1000 becomes the texts "poweroff" and "1000".
        // For an array such as "as" the first letter is "a", which gives "?".
        while (sd_bus_message_peek_type(arguments, nullptr, &contents) > 0) {
            sd_bus_message_enter_container(arguments, 'v', contents);
            call.args.push_back(ReadBasic(arguments, contents[0]));
            sd_bus_message_exit_container(arguments);
        }
        calls.push_back(std::move(call));
    };
    DBusMock::ReadCalls(m_client.get(), kService, kObject, read);
    return calls;
}

std::vector<std::vector<std::string>> LogindMock::Inhibitors() const
{
    std::vector<std::vector<std::string>> locks;
    sd_bus_message* reply = nullptr;
    // A failed call gives an empty list, the same as no locks at all.
    if (sd_bus_call_method(m_client.get(), kService, kObject, kManager, "ListInhibitors", nullptr, &reply, "") < 0)
        return locks;
    // Frees the reply on return. The fields below point into it, so they are copied into strings
    // while it lives.
    const platform::dbus::MessagePtr owned(reply);
    sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
    const char* fields[4] = {};
    uint32_t uid = 0;
    uint32_t pid = 0;
    // The user and process ids are read only because the whole struct has to be consumed; they are
    // not passed on.
    while (sd_bus_message_read(reply, "(ssssuu)", &fields[0], &fields[1], &fields[2], &fields[3], &uid, &pid) > 0)
        locks.push_back({fields[0], fields[1], fields[2], fields[3]});
    return locks;
}
