#pragma once

#include "UdevHandles.h"

#include <string>

// Watches udev for block devices that appear, go away or change (a card put into a reader), so
// that the drive list can be rebuilt. The owner polls FileDescriptor() for reading and then calls
// DispatchPending() on the same thread.
class DriveMonitor final {
public:
    enum class Event { Arrived, Removed, Changed };

    class Listener {
    public:
        // name is the kernel name of the disk or partition, "sdb1".
        virtual void OnVolumeEvent(Event event, const std::string& name) = 0;

    protected:
        ~Listener() = default;
    };

    explicit DriveMonitor(Listener& listener);
    DriveMonitor(const DriveMonitor&) = delete;
    DriveMonitor& operator=(const DriveMonitor&) = delete;

    // 0 once the monitor receives events, otherwise the negated errno of the failing step.
    int Start();
    // The descriptor that becomes readable when events wait; -1 until Start succeeded.
    int FileDescriptor() const;
    // Hands every waiting event to the listener, in arrival order, and returns when none is left.
    void DispatchPending();

private:
    Listener& m_listener;
    UdevPtr m_udev;
    UdevMonitorPtr m_monitor;
};
