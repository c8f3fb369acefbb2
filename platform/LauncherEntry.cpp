/*
 * Sends the icon's whole state as one D-Bus signal and does nothing without a session bus.
 */
#include "LauncherEntry.h"

#include "SessionBus.h"

#include <utility>

namespace platform {

LauncherEntry::LauncherEntry(SessionBus& bus, std::string appUri, std::string objectPath)
    : m_bus(bus), m_appUri(std::move(appUri)), m_objectPath(std::move(objectPath))
{
}

void LauncherEntry::Update(const State& state)
{
    if (!m_bus.Get())
        return;
    // The 3 counts the dictionary entries that follow, each a key, a type and a value. sd-bus
    // reads a boolean argument as an int, hence the casts.
    sd_bus_emit_signal(m_bus.Get(), m_objectPath.c_str(), "com.canonical.Unity.LauncherEntry", "Update", "sa{sv}",
                       m_appUri.c_str(), 3, "progress", "d", state.progress, "progress-visible", "b",
                       static_cast<int>(state.progressVisible), "urgent", "b", static_cast<int>(state.urgent));
    m_bus.Watch();
}

}  // namespace platform
