#pragma once

#include "DBus.h"
#include "PrivateBus.h"
#include "TempDir.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A fake notification service: python3-dbusmock's "notification_daemon" template on a session bus
// of the test's own, which stands in for the owner's session bus (DBUS_SESSION_BUS_ADDRESS) while
// the object lives. It numbers notifications from 1 and answers a replacing one with the number
// it replaces.
class NotificationDaemonMock final {
public:
    struct Notification {
        std::string appName;
        uint32_t replacesId = 0;
        std::string icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions; // key, label, key, label ...
        std::map<std::string, std::string> hints; // the hints whose values are strings
        int32_t expireTimeout = 0;
    };

    NotificationDaemonMock();

    bool Running() const { return m_client != nullptr; }
    std::string Log() const { return m_bus.Log() + (m_mock ? m_mock->Log() : std::string()); }
    const PrivateBus& Bus() const { return m_bus; }

    // The notifications asked for, oldest first.
    std::vector<Notification> Notifications() const;
    // The service says that the owner chose action on notification id, as when it is clicked.
    bool InvokeAction(uint32_t id, const std::string& action) const;
    // The service hands over the activation token of a click on notification id, as it does just
    // before the click's action.
    bool SendActivationToken(uint32_t id, const std::string& token) const;
    // The service ends and starts again, as when the desktop restarts it: a new owner of its name,
    // counting its notifications from 1 again, with none of the old ones.
    bool Restart();
    // From now on the service takes each notification and never answers, as a hung one does. It
    // cannot be asked anything afterwards.
    bool Hang() const;

private:
    PrivateBus m_bus;
    ScopedEnv m_sessionBus;
    std::unique_ptr<DBusMock> m_mock;
    platform::dbus::BusPtr m_client;
};
