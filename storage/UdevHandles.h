/*
 * Lets one stateless deleter serve all four smart pointer aliases, the pointer's type choosing the
 * matching unref call.
 */
#pragma once

#include <libudev.h>

#include <memory>

// Owning pointers for libudev's reference-counted objects.
struct UdevUnref {
    // Gives up one reference, so a borrowed pointer needs a ref of its own before it is wrapped.
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
    void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};

using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevUnref>;
