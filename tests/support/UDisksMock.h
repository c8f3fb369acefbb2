#pragma once

#include "BusMonitor.h"
#include "PrivateBus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// A USB stick as the mock disk service shows it. Its volume is a real block device of the machine
// (a loop device over an image), which the service opens for its callers; mounting is pretended.
struct MockStick {
    std::string device;                  // the volume's block device, "/dev/loop3"
    std::string name = "sdb1";           // the kernel name the service shows
    std::string label = "MAPSTICK";
    bool mounted = true;
    std::string mountPath = "/media/tovek-test/MAPSTICK";
    // For a partition of an MBR disk: its number and offset, and the disk image whose table
    // SetType writes. 0 for a stick without a partition table.
    unsigned partitionNumber = 0;
    std::uint64_t partitionOffset = 0;
    std::string diskImage;
    // Files are open on it, so unmounting it is refused as busy.
    bool filesOpen = false;
    // Its device refuses O_DIRECT, as some card readers do.
    bool unbufferedRefused = false;
    // An image the loop device is switched to while the first OpenDevice asks polkit.
    std::string swapImage;
    // The device number the service shows instead of the device's own: that of the file system
    // of a test's folder, which then counts as the stick's mount. 0: the device's own.
    dev_t shownNumber = 0;
    bool removable = true;
    bool canPowerOff = true;
    // The calls polkit refuses besides OpenDevice, by name: "Check", "Repair", "PowerOff".
    std::vector<std::string> refused;
    // How long each Check takes, as on a large stick.
    unsigned checkSeconds = 0;
};

// polkit's answer when a caller asks for the device.
enum class Authorisation { Granted, Refused, Dismissed };

// The disk service, UDisks2, played by python3-dbusmock on a private system bus with the machine's
// bus policies, showing one USB stick with its Drive object: OpenDevice hands out a descriptor of
// the stick's real device, Check and Repair run fsck.fat on it, and every call the service gets is
// recorded. Clients reach it through
// DBUS_SYSTEM_BUS_ADDRESS set to BusAddress(). Needs root (to open the device and to watch the bus);
// Why() says what stopped it otherwise. Stopped when destroyed.
class UDisksMock final {
public:
    explicit UDisksMock(const MockStick& stick, Authorisation answer = Authorisation::Granted);
    ~UDisksMock();

    bool Running() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    const std::string& BusAddress() const { return m_bus.Address(); }

    // What clients asked the service to do, in order, and the names of those calls: "OpenDevice",
    // "Unmount", "SetType", ...
    std::vector<BusMonitor::Call> Actions() const;
    std::vector<std::string> ActionNames() const;
    // Every call the service got, as dbus-monitor shows it.
    std::string ActionLog() const;
    std::string Log() const;

private:
    PrivateBus m_bus;
    std::unique_ptr<DBusMock> m_service;
    std::unique_ptr<BusMonitor> m_monitor;
    std::string m_why;
};
