/*
 * Counts udev's volume events: DispatchPending zeroes m_count, lets the monitor call OnVolumeEvent
 * for what waits, and returns the count.
 */
#include "VolumeEvents.h"

#include "DriveMonitor.h"

namespace {

class UdevVolumeEvents final : public VolumeEvents, private DriveMonitor::Listener {
public:
    UdevVolumeEvents() : m_monitor(*this) { m_monitor.Start(); }

    int FileDescriptor() const override { return m_monitor.FileDescriptor(); }

    int DispatchPending() override
    {
        m_count = 0;
        m_monitor.DispatchPending();
        return m_count;
    }

private:
    // Event kind and device are dropped; the caller learns just the number.
    void OnVolumeEvent(DriveMonitor::Event, const std::string&) override { ++m_count; }

    DriveMonitor m_monitor;
    int m_count = 0;
};

}  // namespace

std::unique_ptr<VolumeEvents> VolumeEvents::FromUdev()
{
    return std::make_unique<UdevVolumeEvents>();
}
