#pragma once

#include "DBus.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

class SessionBus;

// The desktop's notifications (org.freedesktop.Notifications on the session bus). Each one the
// program sends takes the place of its last one, so the owner finds only the latest news, and
// clicking it (the default action) calls onDefaultAction. A missing, failing or hanging service
// shows nothing, and nothing here waits for it.
class DesktopNotifications final {
public:
    // What the desktop shows the notifications under: the program's name, its theme icon and its
    // .desktop entry's name without the suffix.
    struct Sender {
        std::string appName;
        std::string icon;
        std::string desktopEntry;
    };

    DesktopNotifications(SessionBus& bus, Sender sender, std::function<void()> onDefaultAction);
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;
    ~DesktopNotifications() = default;

    void Show(const std::string& text);

private:
    void Send(const std::string& text);
    static int OnReply(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnActionInvoked(sd_bus_message* signal, void* self, sd_bus_error* error);

    SessionBus& m_bus;
    Sender m_sender;
    std::function<void()> m_onDefaultAction;
    dbus::SlotPtr m_actions;
    // The service's number of our notification, which the next one replaces; 0 before the first.
    uint32_t m_id = 0;
    // A Notify awaiting its reply. A notification asked for meanwhile waits for the number,
    // so that it replaces the last one instead of standing beside it; only the newest waits.
    dbus::SlotPtr m_call;
    std::optional<std::string> m_next;
};

}  // namespace platform
