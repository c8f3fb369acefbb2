/*
 * Runs dbusmock's notification template on a private session bus and talks to it over one client
 * connection. Restart builds both, the mock first and the client once the service name is owned.
 * Notifications are not collected as they arrive: each request for them decodes the calls that the
 * mock has recorded. The signals of a real service are produced by asking the mock, through its
 * own interface, to emit them.
 */
#include "NotificationDaemonMock.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

std::string ReadString(sd_bus_message* message)
{
    const char* text = nullptr;
    sd_bus_message_read_basic(message, 's', &text);
    return text ? text : "";
}

// One argument of a recorded Notify call, wrapped in its variant, into its field.
void ReadArgument(sd_bus_message* message, size_t index, NotificationDaemonMock::Notification& into)
{
    // The contents signature is needed to enter the variant. The index then follows the order of
    // Notify's signature, "susssasa{sv}i": 0 is the application name, 5 the actions array, 7 the
    // timeout.
    const char* contents = nullptr;
    sd_bus_message_peek_type(message, nullptr, &contents);
    sd_bus_message_enter_container(message, 'v', contents);
    switch (index) {
    case 0:
        into.appName = ReadString(message);
        break;
    case 1:
        sd_bus_message_read_basic(message, 'u', &into.replacesId);
        break;
    case 2:
        into.icon = ReadString(message);
        break;
    case 3:
        into.summary = ReadString(message);
        break;
    case 4:
        into.body = ReadString(message);
        break;
    case 5:
        sd_bus_message_enter_container(message, 'a', "s");
        // With false the test is for the end of the innermost open container, here the actions
        // array, not of the whole message.
        while (sd_bus_message_at_end(message, false) == 0)
            into.actions.push_back(ReadString(message));
        sd_bus_message_exit_container(message);
        break;
    case 6:
        sd_bus_message_enter_container(message, 'a', "{sv}");
        // Entering gives 0 once the array has no more entries, which ends the loop.
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const std::string key = ReadString(message);
            const char* type = nullptr;
            sd_bus_message_peek_type(message, nullptr, &type);
            if (std::string_view(type) == "s") {
                sd_bus_message_enter_container(message, 'v', "s");
                into.hints[key] = ReadString(message);
                sd_bus_message_exit_container(message);
            } else {
                // A value of another type, such as a byte for "urgency", still has to be passed
                // over, because sd-bus refuses to leave a dict entry that is not read to its end.
                sd_bus_message_skip(message, "v");
            }
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
        break;
    case 7:
        sd_bus_message_read_basic(message, 'i', &into.expireTimeout);
        break;
    default:
        sd_bus_message_skip(message, contents);
    }
    sd_bus_message_exit_container(message);
}

}  // namespace

// The bus has to exist before the environment variable can take its address, so m_bus must stay
// declared ahead of m_sessionBus. The outcome of the first start shows in Running().
NotificationDaemonMock::NotificationDaemonMock()
    : m_bus(PrivateBus::SessionBusConfig()), m_sessionBus("DBUS_SESSION_BUS_ADDRESS", m_bus.Address())
{
    Restart();
}

bool NotificationDaemonMock::Restart()
{
    // Dropping the client first makes Running() false if the restart fails. The old mock has to go
    // before the new one is built: plain assignment would start the second process while the first
    // still held the service name.
    m_client.reset();
    m_mock.reset();
    m_mock = std::make_unique<DBusMock>(m_bus, false, "notification_daemon");
    if (m_mock->Running() && m_bus.WaitForName(kService))
        m_client = m_bus.Connect();
    return Running();
}

bool NotificationDaemonMock::SendActivationToken(uint32_t id, const std::string& token) const
{
    // EmitSignal takes the interface, the signal's name, its signature and an array of variants.
    // Here "us" announces two arguments and 2 is the length of the array, each element preceded by
    // its own type: id 3 with token "abc" becomes ActivationToken(3, "abc").
    return m_client
           && sd_bus_call_method(m_client.get(), kService, kObject, kMock, "EmitSignal", nullptr, nullptr, "sssav",
                                 kInterface, "ActivationToken", "us", 2, "u", id, "s", token.c_str())
                  >= 0;
}

std::vector<NotificationDaemonMock::Notification> NotificationDaemonMock::Notifications() const
{
    std::vector<Notification> notifications;
    const auto read = [&notifications](std::string_view method, sd_bus_message* arguments) {
        if (method != "Notify")
            return;
        // The end test sees the end of this call's argument array, so the index counts from 0 for
        // each recorded call.
        Notification notification;
        for (size_t index = 0; sd_bus_message_at_end(arguments, false) == 0; ++index)
            ReadArgument(arguments, index, notification);
        notifications.push_back(std::move(notification));
    };
    DBusMock::ReadCalls(m_client.get(), kService, kObject, read);
    return notifications;
}

bool NotificationDaemonMock::InvokeAction(uint32_t id, const std::string& action) const
{
    // True says that the mock accepted the request, not that a client received the signal.
    return m_client
           && sd_bus_call_method(m_client.get(), kService, kObject, kMock, "EmitSignal", nullptr, nullptr, "sssav",
                                 kInterface, "ActionInvoked", "us", 2, "u", id, "s", action.c_str())
                  >= 0;
}

// Replaces the body of Notify with a ten-minute sleep. The request itself returns at once; the
// service blocks only when the next Notify arrives.
bool NotificationDaemonMock::Hang() const
{
    // dbusmock serves one call at a time, so a Notify that sleeps holds every later call too.
    return m_client
           && sd_bus_call_method(m_client.get(), kService, kObject, kMock, "AddMethod", nullptr, nullptr, "sssss",
                                 kInterface, "Notify", "susssasa{sv}i", "u", "time.sleep(600)")
                  >= 0;
}
