#pragma once

#include <string>

namespace platform {

class SessionBus;

// The program's taskbar or dock icon, through the launcher-entry signal
// (com.canonical.Unity.LauncherEntry.Update) that KDE Plasma's task manager and the common docks
// read: a progress bar on the icon, and a call for the owner's attention. Docks keep what they
// were last told, so every update carries the whole state.
class LauncherEntry final {
public:
    struct State {
        double progress = 0.0; // 0 to 1
        bool progressVisible = false;
        bool urgent = false;
        bool operator==(const State&) const = default;
    };

    // appUri names the .desktop entry ("application://ID.desktop"); the signal comes from
    // objectPath, an object of the program's own.
    LauncherEntry(SessionBus& bus, std::string appUri, std::string objectPath);

    void Update(const State& state);

private:
    SessionBus& m_bus;
    std::string m_appUri;
    std::string m_objectPath;
};

}  // namespace platform
