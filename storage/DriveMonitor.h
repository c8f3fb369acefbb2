#pragma once

#include "UdevHandles.h"

#include <optional>
#include <string>
#include <string_view>

// Watches udev for the USB disks and partitions that appear, go away or get another medium (a card
// put into a reader), so that the drive list can be rebuilt. Every other block event is left out:
// the "change" udev sends when a device written to is closed (after every format), loop devices,
// the internal disks. The owner polls FileDescriptor() for reading and then calls
// DispatchPending() on the same thread.
class DriveMonitor final {
public:
    enum class Event { Arrived, Removed, MediumChanged };

    // What a udev event ("add", "remove", "change", ...) of a block device means for the drive
    // list; nothing when it does not touch the list.
    static std::optional<Event> DriveListEvent(std::string_view action, bool onUsb, bool mediumChanged);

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
