#include "DriveMonitor.h"

#include <cerrno>
#include <cstring>

namespace {

DriveMonitor::Event EventOf(const char* action)
{
    if (std::strcmp(action, "add") == 0)
        return DriveMonitor::Event::Arrived;
    if (std::strcmp(action, "remove") == 0)
        return DriveMonitor::Event::Removed;
    return DriveMonitor::Event::Changed;
}

int LastError()
{
    return errno != 0 ? -errno : -EIO;
}

}  // namespace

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
        if (action != nullptr && name != nullptr)
            m_listener.OnVolumeEvent(EventOf(action), name);
    }
}
