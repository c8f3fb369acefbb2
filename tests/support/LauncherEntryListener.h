#pragma once

#include "DBus.h"

#include <string>
#include <vector>

class PrivateBus;

// Hears the launcher-entry signals (com.canonical.Unity.LauncherEntry.Update) on a bus, as a dock
// does, from the moment it is made.
class LauncherEntryListener final {
public:
    struct Update {
        std::string path;
        std::string appUri;
        double progress = -1.0;    // -1 when the update left it out
        int progressVisible = -1;  // 0 or 1; -1 when left out
        int urgent = -1;
    };

    explicit LauncherEntryListener(const PrivateBus& bus);
    LauncherEntryListener(const LauncherEntryListener&) = delete;
    LauncherEntryListener& operator=(const LauncherEntryListener&) = delete;

    bool Listening() const { return m_match != nullptr; }
    // Every update heard so far, oldest first.
    const std::vector<Update>& Updates();

private:
    static int OnUpdate(sd_bus_message* signal, void* self, sd_bus_error* error);

    platform::dbus::BusPtr m_bus;
    platform::dbus::SlotPtr m_match;
    std::vector<Update> m_updates;
};
