/*
 * Boots a guest with the emulated stick and drives it from both sides: QMP plugs and unplugs the
 * device, and a shell in the guest mounts it and looks at it. Boot brings up the image, its
 * server, QEMU and the two connections in order of dependence, and shutdown takes them down from
 * the other end. Failures go through Fail into m_why, which nothing clears, so Running stays false
 * after a later step fails too. The image is complete for the host only after PowerOff.
 */
#include "StickVm.h"

#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kQemu = "/usr/bin/qemu-system-x86_64";
constexpr const char* kBusybox = "/bin/busybox";
// Pull names the device by this id, both in device_del and in the event it awaits, so it has to be
// the one AddStick gave.
constexpr const char* kStickId = "stick-device";
constexpr const char* kStickSerial = "TOVEK-RIG-0001";
// A loaded machine boots several guests at once under TCG, each in about 12 s of its own time.
constexpr auto kBootTimeout = std::chrono::seconds(300);
// Longer than the guest's own polling loops, 600 rounds of 0.1 s or about a minute, so that they
// normally end by themselves and report their own failure.
constexpr auto kStepTimeout = std::chrono::seconds(120);

std::string KernelFolder()
{
    const char* cache = std::getenv("TOVEK_VM_KERNEL_CACHE");
    return std::string(cache && *cache ? cache : TOVEK_VM_KERNEL_CACHE) + "/current";
}

std::string KernelImage()
{
    std::error_code error;
    // With an error code, a missing folder gives an empty range instead of an exception, and
    // SkipReason can then report that there is no kernel.
    for (const auto& entry : std::filesystem::directory_iterator(KernelFolder() + "/boot", error)) {
        if (entry.path().filename().string().starts_with("vmlinuz-"))
            return entry.path().string();
    }
    return {};
}

int Listen(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero, which the zeroed address supplies: where sun_path
    // has 108 bytes, as on Linux, 107 characters is the longest that fits.
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    path.copy(address.sun_path, path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The connection QEMU makes to a socket listened on; -1 when it makes none in a minute.
int AcceptFrom(int listening)
{
    pollfd fd {listening, POLLIN, 0};
    // Just one connection is wanted, so the listening socket is closed whether or not it came.
    const int connection = ::poll(&fd, 1, 60000) == 1 ? ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listening);
    return connection;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace

std::string StickVm::SkipReason()
{
    for (const char* program : {kQemu, TOVEK_NBDKIT_PATH, kBusybox}) {
        if (::access(program, X_OK) != 0)
            return std::string(program) + " is not installed (scripts/setup installs it)";
    }
    if (KernelImage().empty())
        return "no kernel in " + KernelFolder() + " (scripts/setup fetches it with tests/vm/fetch-kernel)";
    return {};
}

StickVm::StickVm(const Options& options)
{
    m_why = SkipReason();
    if (m_why.empty())
        Boot(options);
}

// Ends the users before what they use: QEMU is a client of nbdkit, so the server goes after it.
// m_dir is declared first and therefore destroyed last, after the processes whose files lie in it.
StickVm::~StickVm()
{
    m_shell.reset();
    m_qmp.reset();
    m_qemu.Stop();
    m_server.reset();
}

bool StickVm::Fail(const std::string& why)
{
    m_why = why + "\n--- guest console ---\n" + Console();
    return false;
}

bool StickVm::Boot(const Options& options)
{
    m_image = std::make_unique<StickImage>(m_dir / "stick.img", options.stickBytes, options.contents);
    if (!m_image->Problem().empty())
        return Fail(m_image->Problem());
    m_server = std::make_unique<StickServer>(m_image->Path(), m_dir / "nbd.sock", m_dir / "nbdkit.log",
                                             options.bytesPerSecond, options.counterfeit);
    if (!m_server->Running())
        return Fail(m_server->Why());
    const ToolRun initramfs = RunTool({TOVEK_VM_SOURCE_DIR "/make-initramfs", KernelFolder(), m_dir / "initrd.gz"});
    if (initramfs.exitCode != 0)
        return Fail("make-initramfs: " + initramfs.output);

    // QEMU connects to these two sockets as a client while it starts, so both must be listening
    // before it runs.
    const int agentListen = Listen(m_dir / "agent.sock");
    const int qmpListen = Listen(m_dir / "qmp.sock");
    // panic=-1 makes a panicking kernel reboot at once, and -no-reboot turns that into QEMU's exit
    // instead of another boot.
    const std::string append = "console=ttyS0 panic=-1 quiet tovek_stage2=" TOVEK_VM_SOURCE_DIR
                               "/guest-boot tovek_agent=" TOVEK_VM_AGENT_PATH;
    const std::vector<std::string> argv {
        kQemu, "-machine", "q35,accel=tcg", "-cpu", "max", "-smp", std::to_string(options.cpus),
        "-m", std::to_string(options.memoryMiB), "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        "-kernel", KernelImage(), "-initrd", m_dir / "initrd.gz", "-append", append,
        "-serial", "file:" + (m_dir / "console.log"),
        "-fsdev", "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap",
        "-device", "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot",
        "-device", "virtio-serial-pci",
        "-chardev", "socket,id=agent,path=" + (m_dir / "agent.sock"),
        "-device", "virtserialport,chardev=agent,name=tovek.agent",
        "-chardev", "socket,id=qmp,path=" + (m_dir / "qmp.sock"),
        "-mon", "chardev=qmp,mode=control",
        "-device", "qemu-xhci,id=xhci",
        // A node of its own outlives the USB device, so the stick can be put back with its medium.
        "-blockdev", "driver=nbd,node-name=stick,server.type=unix,server.path=" + (m_dir / "nbd.sock")};
    if (agentListen < 0 || qmpListen < 0 || !m_qemu.Start(argv, m_dir / "qemu.log", false))
        return Fail("QEMU did not start: " + ReadFile(m_dir / "qemu.log"));
    // The order of the two does not matter: each has its own socket, and a connection made early
    // waits in that socket's backlog.
    const int qmp = AcceptFrom(qmpListen);
    const int agent = AcceptFrom(agentListen);
    if (qmp < 0 || agent < 0)
        return Fail("QEMU did not connect: " + ReadFile(m_dir / "qemu.log"));
    m_qmp = std::make_unique<QmpClient>(qmp);
    m_shell = std::make_unique<GuestShell>(agent);
    if (!m_qmp->Handshake())
        return Fail("QMP: " + m_qmp->Error());
    // The reason is already in m_why, since AddStick calls Fail itself.
    if (!AddStick())
        return false;
    if (!m_shell->WaitReady(kBootTimeout))
        return Fail("the guest did not come up: " + ReadFile(m_dir / "qemu.log"));
    return true;
}

bool StickVm::AddStick()
{
    Json::Value device;
    device["driver"] = "usb-storage";
    device["bus"] = "xhci.0";
    // Names the block node Boot defined with -blockdev. device_del removes the device but not that
    // node, so the same call serves the first plug and each return.
    device["drive"] = "stick";
    device["id"] = kStickId;
    device["serial"] = kStickSerial;
    device["removable"] = true;
    if (m_qmp->Execute("device_add", device).isNull())
        return Fail(m_qmp->Error());
    return true;
}

std::string StickVm::Console() const
{
    const std::string console = ReadFile(m_dir / "console.log");
    return console.size() > 12000 ? console.substr(console.size() - 12000) : console;
}

// A single quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
// added and the string opened again: it's becomes 'it'\''s'.
std::string StickVm::Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Without a shell, after a failed boot or PowerOff, the result comes back as constructed and
// nothing is run.
ToolRun StickVm::Run(const std::string& command, const std::string& input, std::chrono::seconds timeout)
{
    ToolRun run;
    if (!m_shell)
        return run;
    run.exitCode = m_shell->Wait(m_shell->Start(command, input), run.output, timeout);
    return run;
}

// Unlike Run this does not test for the shell, so it may be called only while the guest is up.
GuestCommand StickVm::Start(const std::string& command)
{
    return GuestCommand(*m_shell, m_shell->Start(command));
}

// Each round looks for the disk with the serial and then for its first partition, and ends at the
// first round that finds both. Failure gives an empty string and leaves m_why alone; the caller
// decides whether it is an error.
std::string StickVm::Partition()
{
    // By the serial among the disks there are now: a stick put back while its old mount is still
    // held open comes as another disk, and udev's link may still name the old one for a moment.
    const ToolRun found = Run(std::string("udevadm settle; for i in $(seq 600); do "
                                          "disk=$(lsblk -ndrpo NAME,SERIAL | awk '$2 == \"")
                                  + kStickSerial + "\" {print $1; exit}'); "
                                  "[ -n \"$disk\" ] && part=$(lsblk -nrpo NAME,TYPE \"$disk\" | "
                                  "awk '$2 == \"part\" {print $1; exit}') && [ -n \"$part\" ] && echo \"$part\" && exit 0; "
                                  "sleep 0.1; done; exit 1",
                              {}, kStepTimeout);
    return found.exitCode == 0 ? Trimmed(found.output) : std::string();
}

std::string StickVm::Mount()
{
    const std::string partition = Partition();
    if (partition.empty()) {
        Fail("the stick's partition did not appear");
        return {};
    }
    // "Mounted /dev/sda1 at /media/root/TOVEK"
    const ToolRun mounted = Run("udisksctl mount --no-user-interaction -b " + partition, {}, kStepTimeout);
    const std::size_t at = mounted.output.find(" at ");
    if (mounted.exitCode != 0 || at == std::string::npos) {
        Fail("udisksctl mount: " + mounted.output);
        return {};
    }
    // Skips the four characters of " at ". The first match is the one udisksctl wrote after the
    // device, so a mount point with " at " in its own name stays whole.
    return Trimmed(mounted.output.substr(at + 4));
}

bool StickVm::Unmount()
{
    const std::string partition = Partition();
    const ToolRun unmounted = Run("udisksctl unmount --no-user-interaction -b " + partition, {}, kStepTimeout);
    if (partition.empty() || unmounted.exitCode != 0)
        return Fail("udisksctl unmount: " + unmounted.output);
    return true;
}

std::string StickVm::MountPoint()
{
    const std::string partition = Partition();
    if (partition.empty())
        return {};
    // A partition may be mounted in several places; the first one listed is taken.
    return Trimmed(Run("findmnt -n -o TARGET --source " + partition + " | head -n 1").output);
}

std::string StickVm::MountOptions(const std::string& mountPoint)
{
    return Trimmed(Run("awk -v place=" + Quote(mountPoint) + " '$2 == place {print $4}' /proc/mounts").output);
}

std::string StickVm::RemountCold()
{
    // Unmounting comes first because it writes out dirty data, and drop_caches discards only clean
    // pages. The new mount point may differ from the old one, so callers should use the one
    // returned.
    if (!Unmount() || !DropCaches())
        return {};
    return Mount();
}

bool StickVm::DropCaches()
{
    return Run("echo 3 > /proc/sys/vm/drop_caches").exitCode == 0;
}

bool StickVm::Pull(const std::string& mountPoint)
{
    Json::Value device;
    device["id"] = kStickId;
    if (m_qmp->Execute("device_del", device).isNull())
        return Fail(m_qmp->Error());
    // The reply to device_del only accepts the request; this event says the device is gone. If it
    // came before the reply, Execute has kept it and it is found at once.
    if (!m_qmp->WaitForEvent("DEVICE_DELETED", "device", kStickId, kStepTimeout))
        return Fail("the stick was not unplugged: " + m_qmp->Error());
    // awk exits with 0 while the mount is listed and 1 once it is not, so the || ends the loop
    // with success when it has gone. An empty mountPoint matches no entry and passes on the first
    // look.
    const ToolRun cleaned = Run("for i in $(seq 600); do awk -v place=" + Quote(mountPoint)
                                    + " '$2 == place {found = 1} END {exit !found}' /proc/mounts || exit 0; "
                                      "sleep 0.1; done; exit 1",
                                {}, kStepTimeout);
    if (cleaned.exitCode != 0)
        return Fail("udisksd left the pulled stick's mount at " + mountPoint);
    return true;
}

bool StickVm::PutBack()
{
    // The id is free again only once DEVICE_DELETED has come, so Pull has to have succeeded first.
    return AddStick();
}

void StickVm::PowerOff()
{
    // Has to run while the shell is there: it moves what the guest's kernel still caches onto the
    // stick, which quitting QEMU would otherwise lose.
    if (m_shell)
        Run("sync", {}, kStepTimeout);
    m_shell.reset();
    if (m_qmp)
        m_qmp->Execute("quit");
    m_qmp.reset();
    // QEMU gives every write to the block layer's end before it goes, on quit as on SIGTERM.
    m_qemu.Stop();
    // Last, because QEMU's final writes reach the image through this server.
    m_server.reset();
}
