#pragma once

#include "BusMonitor.h"
#include "ChildProcess.h"
#include "PrivateBus.h"
#include "TempDir.h"

#include <memory>
#include <optional>
#include <string>

// The disk services of a desktop, started for a test on a private system bus: systemd-udevd (only
// where none answers; it handles the devices attached or changed from then on, the test's own, and
// is not asked to look at those already there, since that waits for every device of the machine,
// slow ones included), polkitd with the test's own rules, a mock logind and the real udisksd. polkitd
// runs in a mount namespace of its own in which the rules folder is bound over /etc/polkit-1/rules.d,
// so /etc stays untouched. udevd and udisksd act machine-wide, so one set runs at a time: a second
// waits until the first is gone. The test process talks to them as to the system's own (its
// DBUS_SYSTEM_BUS_ADDRESS points at the private bus meanwhile), and every call udisksd gets is
// recorded. Everything started is ended by process id when the object dies. Where the machine cannot
// run them (not root, no udevd), Why() says what stopped it.
class DesktopDiskServices final {
public:
    // polkitRules: the text of a polkit rules file (JavaScript).
    explicit DesktopDiskServices(const std::string& polkitRules);
    ~DesktopDiskServices();
    DesktopDiskServices(const DesktopDiskServices&) = delete;
    DesktopDiskServices& operator=(const DesktopDiskServices&) = delete;

    bool Running() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    const std::string& BusAddress() const { return m_bus.Address(); }

    // Has udev look at the block device at path again and returns once it has, or after a minute:
    // udev notices a device written and closed by itself, but not when that happens while it
    // still handles the device's arrival.
    void Settle(const std::string& path) const;

    // What clients asked udisksd to do, in order: "Unmount", "OpenDevice", "Rescan", ...
    std::vector<BusMonitor::Call> Actions() const;
    std::vector<std::string> ActionNames() const;
    std::string Logs() const;

private:
    bool StartUdev();
    bool StartPolkit(const std::string& polkitRules);

    int m_lock = -1;
    TempDir m_dir;
    PrivateBus m_bus;
    std::optional<ScopedEnv> m_systemBus;
    ChildProcess m_udev;
    ChildProcess m_polkit;
    std::unique_ptr<DBusMock> m_logind;
    ChildProcess m_udisks;
    std::unique_ptr<BusMonitor> m_monitor;
    std::string m_why;
};

// A polkit rule that answers every action of the disk service for user with result ("YES", "NO").
std::string DiskServiceRule(const std::string& user, const std::string& result);
