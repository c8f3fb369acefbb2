#pragma once

#include <memory>

// Tells the main window that volumes came, went or changed. The window watches FileDescriptor()
// and calls DispatchPending() when it becomes readable.
class VolumeEvents {
public:
    virtual ~VolumeEvents() = default;

    // Readable while events wait; -1 when none will ever come (no udev).
    virtual int FileDescriptor() const = 0;
    // Takes every waiting event; returns how many there were.
    virtual int DispatchPending() = 0;

    // The block devices of the machine, as udev announces them.
    static std::unique_ptr<VolumeEvents> FromUdev();
};
