#include "DriveMonitor.h"

#include <cerrno>
#include <cstring>

namespace {

bool HasProperty(udev_device* device, const char* name, const char* value)
{
    const char* actual = udev_device_get_property_value(device, name);
    return actual != nullptr && std::strcmp(actual, value) == 0;
}

// A device that is gone has no sysfs folder left to find its USB parent by; udev still hands over
// what it knew of it, the bus among it.
bool IsOnUsb(udev_device* device)
{
    return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device") != nullptr
        || HasProperty(device, "ID_BUS", "usb");
}

int LastError()
{
    return errno != 0 ? -errno : -EIO;
}

}  // namespace

std::optional<DriveMonitor::Event> DriveMonitor::DriveListEvent(std::string_view action, bool onUsb,
                                                                bool mediumChanged)
{
    if (!onUsb)
        return std::nullopt;
    if (action == "add")
        return Event::Arrived;
    if (action == "remove")
        return Event::Removed;
    if (action == "change" && mediumChanged)
        return Event::MediumChanged;
    return std::nullopt;
}

DriveMonitor::DriveMonitor(Listener& listener)
    : m_listener(listener)
{
}

int DriveMonitor::Start()
{
    if (m_monitor)
        return 0;
    errno = 0;
    UdevPtr context {udev_new()};
    if (!context)
        return LastError();
    // "udev" rather than "kernel": the event comes once udev has made the device node and probed
    // the partition table, so a rebuilt list sees the finished device.
    UdevMonitorPtr monitor {udev_monitor_new_from_netlink(context.get(), "udev")};
    if (!monitor)
        return LastError();
    if (const int rc = udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "block", nullptr); rc < 0)
        return rc;
    if (const int rc = udev_monitor_enable_receiving(monitor.get()); rc < 0)
        return rc;
    m_udev = std::move(context);
    m_monitor = std::move(monitor);
    return 0;
}

int DriveMonitor::FileDescriptor() const
{
    return m_monitor ? udev_monitor_get_fd(m_monitor.get()) : -1;
}

void DriveMonitor::DispatchPending()
{
    if (!m_monitor)
        return;
    // The monitor's socket does not block: receiving returns null once the queue is empty.
    while (const UdevDevicePtr device {udev_monitor_receive_device(m_monitor.get())}) {
        const char* action = udev_device_get_action(device.get());
        const char* name = udev_device_get_sysname(device.get());
        if (action == nullptr || name == nullptr)
            continue;
        const bool mediumChanged = HasProperty(device.get(), "DISK_MEDIA_CHANGE", "1");
        if (const auto event = DriveListEvent(action, IsOnUsb(device.get()), mediumChanged))
            m_listener.OnVolumeEvent(*event, name);
    }
}
