/*
 * Mounts real file systems on a folder named stick inside a temporary folder, so that tests can
 * fill, break, pull and replace a destination. A FaultyStick runs a FUSE process over a backing
 * folder, steered by commands written to .fault at its mount point and questioned by reading the
 * same file; a TmpfsStick is a plain tmpfs. A mount that fails in a constructor leaves its reason
 * in m_problem. Unmount joins the thread that PullByHand started before it goes on, so the two
 * never detach the same stick at once.
 */
#include "TestSticks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The root of a mounted file system lies on another device than the folder above it, so differing
// st_dev values tell a mount. A path that cannot be looked up counts as not mounted.
bool IsMountPoint(const std::string& path)
{
    struct stat inner {};
    struct stat outer {};
    return ::stat(path.c_str(), &inner) == 0 && ::stat((path + "/..").c_str(), &outer) == 0
           && inner.st_dev != outer.st_dev;
}

std::string NeedRoot()
{
    return ::geteuid() == 0 ? std::string() : "mounting a test stick needs root";
}

}  // namespace

bool WaitForMount(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!IsMountPoint(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Looks once more, so a mount that came up right at the deadline still counts.
    return IsMountPoint(path);
}

std::string FaultyStick::SkipReason()
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no usable /dev/fuse: " + std::string(std::strerror(errno));
    return NeedRoot();
}

FaultyStick::FaultyStick() : FaultyStick(Options {})
{
}

FaultyStick::FaultyStick(Options options) : m_options(options), m_mountPoint(m_parent / "stick")
{
    ::mkdir(m_mountPoint.c_str(), 0755);
    if (m_options.sizeBytes != 0) {
        const std::string size = "size=" + std::to_string(m_options.sizeBytes) + ",mode=0777";
        // This tmpfs covers the backing folder itself, so it has to be in place before Mount
        // starts the process that passes through to that folder.
        m_sized = ::mount("tovek-stick-flash", Backing().c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!m_sized) {
            m_problem = "no tmpfs of " + std::to_string(m_options.sizeBytes) + " bytes: " + std::strerror(errno);
            return;
        }
    }
    Mount();
}

FaultyStick::~FaultyStick()
{
    // Unmount hurries a pending unmount along; the umount2 after it takes an honest stick away.
    Unmount();
    ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    m_process.Stop();
    ::rmdir(m_mountPoint.c_str());
    // Comes after the process has been stopped, since that process works on the backing folder.
    if (m_sized)
        ::umount2(Backing().c_str(), MNT_DETACH);
}

void FaultyStick::Mount()
{
    // PutBack calls this again and judges by m_problem, so a reason left from an earlier mount
    // must go first.
    m_problem.clear();
    std::vector<std::string> argv {TOVEK_FAULTFS_PATH, Backing(), m_mountPoint};
    if (m_options.writebackCache)
        argv.push_back("--writeback-cache");
    if (m_options.fatWays)
        argv.push_back("--fat");
    if (m_sized)
        argv.push_back("--own-room");
    if (!m_process.Start(argv, m_logs / "faultfs.log", false)) {
        m_problem = "tovek-faultfs did not start";
        return;
    }
    if (!WaitForMount(m_mountPoint))
        m_problem = "tovek-faultfs did not mount " + m_mountPoint;
}

void FaultyStick::DropCaches()
{
    ::sync();
    // The kernel drops only clean pages, hence the sync before; 3 frees the page cache together
    // with the cached names and inodes.
    WriteFile("/proc/sys/vm/drop_caches", "3");
}

// Its file system ends after the unmount, so files still open on it fail as on a pulled stick.
// Ended before, while serving open files, it would unmount whatever is mounted there next.
void FaultyStick::Detach()
{
    ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    // A file system that stands still would take its end only once it went on.
    Thaw();
    m_process.Stop();
}

bool FaultyStick::Set(const std::string& command) const
{
    const int fd = ::open((m_mountPoint + "/.fault").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A command counts as given only when a single write took all of it; an error or a short count
    // gives false.
    const bool written = ::write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size());
    ::close(fd);
    return written;
}

bool FaultyStick::Freeze() const
{
    return m_process.Running() && ::kill(m_process.Pid(), SIGSTOP) == 0;
}

bool FaultyStick::Thaw() const
{
    return m_process.Running() && ::kill(m_process.Pid(), SIGCONT) == 0;
}

int FaultyStick::FailedWrites() const
{
    const std::string failed = Status("failed-writes");
    // -1 means that the stick gave no answer, which sets it apart from 0 failed writes.
    return failed.empty() ? -1 : std::stoi(failed);
}

std::string FaultyStick::Status(const std::string& key) const
{
    const int fd = ::open((m_mountPoint + "/.fault").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[4096] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // The newline put in front lets a key on the first line match like any other, while a key in
    // the middle of a line does not match. A failed read counts as an empty text.
    const std::string lines = "\n" + std::string(text, static_cast<size_t>(std::max<ssize_t>(got, 0)));
    const size_t start = lines.find("\n" + key + " ");
    if (start == std::string::npos)
        return {};
    // Steps over the newline, the key and the space: "limbo-bytes" found at 0 has its value at 0 +
    // 11 + 2 = 13. On a last line without a newline, substr takes all that is left.
    const size_t value = start + key.size() + 2;
    return lines.substr(value, lines.find('\n', value) - value);
}

bool FaultyStick::PullByHand(std::chrono::milliseconds unmountAfter)
{
    // Set comes last because it changes the stick; nothing is touched when an honest stick is in
    // or an unmount is still pending.
    if (m_honest || m_unmounter.joinable() || !Set("pulled"))
        return false;
    // An earlier Unmount may have left this true, which would end the new wait at once. No other
    // thread runs here yet, so it needs no lock.
    m_hurried = false;
    m_unmounter = std::thread([this, unmountAfter] {
        std::unique_lock lock(m_mutex);
        // Returns after unmountAfter, or sooner once Unmount sets m_hurried. The condition also
        // catches a hurry that came before the wait began.
        m_hurry.wait_for(lock, unmountAfter, [this] { return m_hurried; });
        lock.unlock();
        Detach();
    });
    return true;
}

bool FaultyStick::Unmount()
{
    if (m_unmounter.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_hurried = true;
        }
        m_hurry.notify_one();
        // The thread does the Detach itself, so it is done when join returns. After that
        // m_unmounter is no longer joinable, and PullByHand can be used again.
        m_unmounter.join();
    } else if (!m_honest) {
        Detach();
    }
    // An honest stick is left mounted and gives false, which also makes PutBack refuse.
    return !m_honest && !IsMountPoint(m_mountPoint);
}

bool FaultyStick::PutBack()
{
    if (!Unmount())
        return false;
    Mount();
    return m_problem.empty();
}

bool FaultyStick::ReplaceWithHonestStick(unsigned long long sizeBytes)
{
    if (m_honest || !Unmount())
        return false;
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0777";
    // When this mount fails, m_honest stays false, so PutBack can still bring the old stick back.
    m_honest = ::mount("tovek-honest-stick", m_mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return m_honest;
}

std::string TmpfsStick::SkipReason()
{
    return NeedRoot();
}

TmpfsStick::TmpfsStick(unsigned long long sizeBytes) : m_size(sizeBytes), m_mountPoint(m_parent / "stick")
{
    ::mkdir(m_mountPoint.c_str(), 0755);
    if (!PutIn())
        m_problem = "tmpfs does not mount on " + m_mountPoint + ": " + std::strerror(errno);
}

TmpfsStick::~TmpfsStick()
{
    Pull();
    ::rmdir(m_mountPoint.c_str());
}

bool TmpfsStick::Pull()
{
    if (!m_mounted)
        return true;
    // After a failed unmount the stick still counts as mounted, so a later Pull tries again.
    m_mounted = ::umount2(m_mountPoint.c_str(), MNT_DETACH) != 0;
    return !m_mounted;
}

bool TmpfsStick::PutIn()
{
    // A second mount would lie on top of the first, and one Pull would then take away only the
    // upper one.
    if (m_mounted)
        return false;
    const std::string options = "size=" + std::to_string(m_size) + ",mode=0777";
    m_mounted = ::mount("tovek-test-stick", m_mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return m_mounted;
}
