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
// clicking it (the default action) calls onDefaultAction with the activation token the service
// handed over with the click (empty without one), with which a window may take the focus on
// Wayland. Once the service is another (restarted, or replaced by another desktop's), the
// program's last notification is forgotten: its number may be another program's there. A
// missing, failing or hanging service shows nothing, and nothing here waits for it.
class DesktopNotifications final {
public:
    // What the desktop shows the notifications under: the program's name, its theme icon and its
    // .desktop entry's name without the suffix.
    struct Sender {
        std::string appName;
        std::string icon;
        std::string desktopEntry;
    };

    DesktopNotifications(SessionBus& bus, Sender sender, std::function<void(const std::string& token)> onDefaultAction);
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;
    ~DesktopNotifications() = default;

    void Show(const std::string& text);

private:
    void Send(const std::string& text);
    static int OnReply(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnActionInvoked(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int OnActivationToken(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int OnOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error* error);

    SessionBus& m_bus;
    Sender m_sender;
    std::function<void(const std::string& token)> m_onDefaultAction;
    dbus::SlotPtr m_actions;
    dbus::SlotPtr m_tokens;
    dbus::SlotPtr m_owners;
    // The service's number of our notification, which the next one replaces; 0 before the first
    // and once the service is another.
    uint32_t m_id = 0;
    // The activation token the service sent for our notification, until its action comes.
    std::string m_token;
    // Counts the service's changes of owner; a reply from before the last one is not ours to keep.
    uint32_t m_owner = 0;
    uint32_t m_callOwner = 0;
    // A Notify awaiting its reply. A notification asked for meanwhile waits for the number,
    // so that it replaces the last one instead of standing beside it; only the newest waits.
    dbus::SlotPtr m_call;
    std::optional<std::string> m_next;
};

}  // namespace platform
