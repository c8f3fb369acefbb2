/*
 * Sends notifications over the session bus one call at a time and listens for clicks on the last
 * one. Show() sends at once or, while a Notify call is unanswered, leaves the text in m_next for
 * OnReply() to send. The reply's number goes into m_id, which the next call passes as the one to
 * replace and the signal handlers compare against. OnOwnerChanged() resets that number when the
 * service changes hands.
 */
#include "DesktopNotifications.h"

#include "SessionBus.h"

#include <string_view>
#include <utility>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultAction = "default";
constexpr int32_t kServerChosenExpiry = -1;

// A refused match leaves the notifications without their action; the connection stays, which
// sd-bus would otherwise close.
int IgnoreMatchFailure(sd_bus_message*, void*, sd_bus_error*)
{
    return 0;
}

}  // namespace

DesktopNotifications::DesktopNotifications(SessionBus& bus, Sender sender,
                                           std::function<void(const std::string& token)> onDefaultAction)
    : m_bus(bus), m_sender(std::move(sender)), m_onDefaultAction(std::move(onDefaultAction))
{
    if (!m_bus.Get())
        return;
    // Only the service's own signals count: the bus matches its well-known name to its owner.
    const auto match = [this](dbus::SlotPtr& into, const char* member, sd_bus_message_handler_t handler) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal_async(m_bus.Get(), &slot, kService, kObject, kInterface, member, handler,
                                      IgnoreMatchFailure, this)
            >= 0)
            into.reset(slot);
    };
    match(m_actions, "ActionInvoked", OnActionInvoked);
    match(m_tokens, "ActivationToken", OnActivationToken);
    sd_bus_slot* slot = nullptr;
    // The bus daemon itself sends this signal, so the match names it as sender and picks out the
    // service by arg0.
    if (sd_bus_add_match_async(m_bus.Get(), &slot,
                               "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                               "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                               "arg0='org.freedesktop.Notifications'",
                               OnOwnerChanged, IgnoreMatchFailure, this)
        >= 0)
        m_owners.reset(slot);
    m_bus.Watch();
}

void DesktopNotifications::Show(const std::string& text)
{
    // With A in flight and then B and C asked for, only C is sent after A.
    if (m_call)
        m_next = text;
    else
        Send(text);
}

void DesktopNotifications::Send(const std::string& text)
{
    if (!m_bus.Get())
        return;
    sd_bus_slot* slot = nullptr;
    // m_id is the number to replace, 0 for none. The 2 counts the strings of the action list, the
    // action's key and its label; the 1 counts the hints.
    if (sd_bus_call_method_async(m_bus.Get(), &slot, kService, kObject, kInterface, "Notify", OnReply, this,
                                 "susssasa{sv}i", m_sender.appName.c_str(), m_id, m_sender.icon.c_str(), text.c_str(),
                                 "", 2, kDefaultAction, "열기", 1, "desktop-entry", "s",
                                 m_sender.desktopEntry.c_str(), kServerChosenExpiry)
        < 0)
        return;
    m_call.reset(slot);
    m_callOwner = m_owner;
    m_bus.Watch();
}

int DesktopNotifications::OnReply(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& notifications = *static_cast<DesktopNotifications*>(self);
    uint32_t id = 0;
    // The number is kept only if no change of owner was seen since the call: sent at m_owner 0 and
    // answered at 1, a reply of 7 leaves m_id at 0.
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "u", &id) > 0
        && notifications.m_callOwner == notifications.m_owner)
        notifications.m_id = id;
    // sd-bus holds the slot until this returns.
    notifications.m_call.reset();
    // Has to follow the reset above, which would otherwise drop the slot of the call sent here.
    if (std::optional<std::string> next = std::exchange(notifications.m_next, std::nullopt))
        notifications.Send(*next);
    return 0;
}

int DesktopNotifications::OnActionInvoked(sd_bus_message* signal, void* self, sd_bus_error*)
{
    auto& notifications = *static_cast<DesktopNotifications*>(self);
    uint32_t id = 0;
    const char* action = nullptr;
    // Signals for other programs' notifications may arrive too; only our current number passes,
    // and 0 never does. The token is used up with the click, so a later one cannot get it again.
    if (sd_bus_message_read(signal, "us", &id, &action) > 0 && id != 0 && id == notifications.m_id
        && std::string_view(action) == kDefaultAction)
        notifications.m_onDefaultAction(std::exchange(notifications.m_token, std::string()));
    return 0;
}

int DesktopNotifications::OnActivationToken(sd_bus_message* signal, void* self, sd_bus_error*)
{
    auto& notifications = *static_cast<DesktopNotifications*>(self);
    uint32_t id = 0;
    const char* token = nullptr;
    // Sent just before the action the owner clicked, for that notification.
    if (sd_bus_message_read(signal, "us", &id, &token) > 0 && id != 0 && id == notifications.m_id)
        notifications.m_token = token;
    return 0;
}

int DesktopNotifications::OnOwnerChanged(sd_bus_message*, void* self, sd_bus_error*)
{
    auto& notifications = *static_cast<DesktopNotifications*>(self);
    ++notifications.m_owner;
    // With 0 the next Notify starts a new notification, and no late signal matches.
    notifications.m_id = 0;
    notifications.m_token.clear();
    return 0;
}

}  // namespace platform
