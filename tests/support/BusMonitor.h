#pragma once

#include "ChildProcess.h"
#include "PrivateBus.h"
#include "TempDir.h"

#include <string>
#include <vector>

// Watches a private bus with dbus-monitor and keeps the method calls sent to one service, so a test
// can tell what a client, perhaps running as another user, asked that service to do. Needs root or
// the bus's own user. Stopped when destroyed.
class BusMonitor final {
public:
    struct Call {
        std::string member;  // "OpenDevice"
        std::string text;    // the call as dbus-monitor shows it, with its arguments
    };

    // Returns once the monitor sees the bus, or with Running() false when it cannot. bus must
    // outlive the monitor.
    BusMonitor(const PrivateBus& bus, const std::string& destination);

    bool Running() const { return m_running; }
    // The calls that ask the service to act, in order, every one that reached the bus before;
    // queries (the object list, pings, properties) are left out.
    std::vector<Call> Actions() const;
    std::vector<std::string> ActionNames() const;
    std::string Log() const;

private:
    // Waits up to 30 s until the log holds every call that reached the bus before now.
    void CatchUp() const;

    const PrivateBus& m_bus;
    std::string m_destination;
    TempDir m_dir;
    ChildProcess m_process;
    bool m_running = false;
    mutable int m_markers = 0;
};
