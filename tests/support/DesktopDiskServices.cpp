/*
 * Brings up the disk services of a desktop for a test: udevd, polkitd with the test's own rules, a
 * mock logind and udisksd, with a monitor that records the calls udisksd gets. All but udevd meet
 * on a private system bus. The constructor starts them in that order, the monitor just before
 * udisksd, and stops at the first failure with the reason in m_why. A lock file held for the
 * object's life lets one such set run at a time on the machine.
 */
#include "DesktopDiskServices.h"

#include "ExternalTool.h"

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kLockName = "tovek-desktop-disk-services.lock";
constexpr const char* kUdevd = "/lib/systemd/systemd-udevd";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kPolkitRules = "/etc/polkit-1/rules.d";
constexpr const char* kUdisksd = "/usr/libexec/udisks2/udisksd";

bool UdevAnswers()
{
    return RunTool({"udevadm", "control", "--ping"}).exitCode == 0;
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

// Builds a polkit rule that gives result for each UDisks2 action of one user. For other users or
// actions the function returns nothing, and polkit goes on to its next rule or its default. Both
// strings are pasted in as they are, so result has to be a member of polkit.Result, such as YES or
// NO.
std::string DiskServiceRule(const std::string& user, const std::string& result)
{
    return "polkit.addRule(function(action, subject) {\n"
           "    if (action.id.indexOf(\"org.freedesktop.udisks2.\") == 0 && subject.user == \""
        + user + "\")\n        return polkit.Result." + result + ";\n});\n";
}

DesktopDiskServices::DesktopDiskServices(const std::string& polkitRules) : m_bus(PrivateBus::SystemBusConfig())
{
    if (::geteuid() != 0) {
        m_why = "the desktop's disk services need root";
        return;
    }
    for (const char* program : {kUdevd, kPolkitd, kUdisksd}) {
        if (!Exists(program)) {
            m_why = std::string(program) + " is not installed";
            return;
        }
    }
    const std::string lockPath = std::string(Exists("/run/lock") ? "/run/lock/" : "/tmp/") + kLockName;
    // flock belongs to the open file, which children would share if they inherited the descriptor;
    // with O_CLOEXEC the lock ends when the destructor closes it. A second test waits in flock
    // until then.
    m_lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX) != 0) {
        m_why = "cannot take " + lockPath;
        return;
    }
    if (!m_bus.Running()) {
        m_why = "no private system bus: " + m_bus.Log();
        return;
    }
    // Has to come before the services start, since they inherit the environment and find the bus
    // through this variable.
    m_systemBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address());
    if (!StartUdev() || !StartPolkit(polkitRules))
        return;
    m_logind = std::make_unique<DBusMock>(m_bus, true, "logind");
    if (!m_logind->Running() || !m_bus.WaitForName("org.freedesktop.login1")) {
        m_why = "the mock logind did not start: " + m_logind->Log();
        return;
    }
    // Runs before udisksd does, so that the first calls sent to it are recorded too.
    m_monitor = std::make_unique<BusMonitor>(m_bus, "org.freedesktop.UDisks2");
    if (!m_monitor->Running()) {
        m_why = "dbus-monitor did not start";
        return;
    }
    if (!m_udisks.Start({kUdisksd}, m_dir / "udisksd.log", false) || !m_bus.WaitForName("org.freedesktop.UDisks2"))
        m_why = "udisksd did not start: " + ReadFile(m_dir / "udisksd.log");
}

DesktopDiskServices::~DesktopDiskServices()
{
    // Stopped in the reverse order of their start, before the bus and the lock go.
    m_udisks.Stop();
    m_monitor.reset();
    m_logind.reset();
    m_polkit.Stop();
    m_udev.Stop();
    if (m_lock >= 0)
        ::close(m_lock);
}

bool DesktopDiskServices::StartUdev()
{
    // A udevd that already answers is used as it is. m_udev then holds no process, and its Stop in
    // the destructor leaves that daemon alone.
    if (UdevAnswers())
        return true;
    if (!Exists("/sys/class/block")) {
        m_why = "no /sys/class/block for udevd to watch";
        return false;
    }
    if (!m_udev.Start({kUdevd}, m_dir / "udevd.log", false)) {
        m_why = "systemd-udevd did not start";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!UdevAnswers()) {
        if (std::chrono::steady_clock::now() > deadline) {
            m_why = "systemd-udevd does not answer: " + ReadFile(m_dir / "udevd.log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool DesktopDiskServices::StartPolkit(const std::string& polkitRules)
{
    if (!Exists(kPolkitRules)) {
        m_why = std::string(kPolkitRules) + " is missing, so the test's rules have no place to go";
        return false;
    }
    // polkitd reads the rules as its own unprivileged user.
    const std::string rules = m_dir / "rules.d";
    ::chmod(m_dir.Path().c_str(), 0755);
    ::mkdir(rules.c_str(), 0755);
    WriteFile(rules + "/10-tovek-test.rules", polkitRules);
    ::chmod((rules + "/10-tovek-test.rules").c_str(), 0644);
    // The shell gets the rules folder as $0 and mounts it over the system's one. Because unshare
    // gave it a private mount namespace, only this polkitd sees the change. unshare and the shell
    // each replace themselves by the next program, so the process that m_polkit later stops is
    // polkitd itself.
    const std::string script = std::string("mount --bind \"$0\" ") + kPolkitRules + " && exec " + kPolkitd + " --no-debug";
    if (!m_polkit.Start({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, rules},
                        m_dir / "polkitd.log", false)
        || !m_bus.WaitForName("org.freedesktop.PolicyKit1")) {
        m_why = "polkitd did not start in a mount namespace of its own: " + ReadFile(m_dir / "polkitd.log");
        return false;
    }
    return true;
}

// Has udevd handle path again as changed and waits for that event to finish, for at most 60
// seconds. The outcome of the command is not reported.
void DesktopDiskServices::Settle(const std::string& path) const
{
    // udevd drops an event whose worker it had to kill, and a wait for it would never end.
    RunTool({"timeout", "60", "udevadm", "trigger", "--action=change", "--settle", path});
}

std::vector<BusMonitor::Call> DesktopDiskServices::Actions() const
{
    // There is no monitor when the constructor gave up before starting it; the list is then empty.
    return m_monitor ? m_monitor->Actions() : std::vector<BusMonitor::Call> {};
}

std::vector<std::string> DesktopDiskServices::ActionNames() const
{
    return m_monitor ? m_monitor->ActionNames() : std::vector<std::string> {};
}

std::string DesktopDiskServices::Logs() const
{
    return ReadFile(m_dir / "udisksd.log") + ReadFile(m_dir / "polkitd.log") + ReadFile(m_dir / "udevd.log")
        + m_bus.Log();
}
