#include "LoopStick.h"

#include "ExternalTool.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FirstLineOf(const std::string& path)
{
    const std::string text = ReadFile(path);
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string LoopStick::SkipReason()
{
    if (std::string why = FaultyStick::SkipReason(); !why.empty())
        return why;
    if (::access("/dev/loop-control", F_OK) != 0)
        return "this machine has no /dev/loop-control";
    return {};
}

LoopStick::LoopStick(unsigned long long sizeBytes) : m_mountPoint(m_parent / "stick")
{
    if (!m_flash.Problem().empty()) {
        m_problem = m_flash.Problem();
        return;
    }
    const std::string image = m_flash.Path() + "/stick.img";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(sizeBytes)) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!sized) {
        m_problem = "no image on the flash: " + std::string(std::strerror(errno));
        return;
    }
    // Buffered, the loop device would write its image through the fault file system's page cache
    // and read the bytes back from there as written, never as the flash stored them.
    m_device = std::make_unique<LoopDevice>(image, std::vector<std::string> {"--direct-io=on"});
    if (m_device->Name().empty()) {
        m_problem = m_device->Why();
        return;
    }
    if (FirstLineOf("/sys/block/" + m_device->Name() + "/loop/dio") != "1") {
        m_problem = "the kernel refused direct I/O for the loop device over the fault file system";
        return;
    }
    const ToolRun mkfs = RunTool({"mkfs.ext4", "-q", "-F", "-b", "4096", "-O", "^has_journal", "-E",
                                  "lazy_itable_init=0", m_device->Path()});
    if (mkfs.exitCode != 0) {
        m_problem = "mkfs.ext4 failed: " + mkfs.output;
        return;
    }
    ::mkdir(m_mountPoint.c_str(), 0755);
    // As the desktop mounts a stick's file system: one that meets its own faults turns read-only.
    m_mounted = ::mount(m_device->Path().c_str(), m_mountPoint.c_str(), "ext4", 0, "errors=remount-ro") == 0;
    if (!m_mounted) {
        m_problem = "ext4 does not mount: " + std::string(std::strerror(errno));
        return;
    }
    ::chmod(m_mountPoint.c_str(), 0777);
    // What the mount left unwritten goes now, before a test's command starts the write stream.
    const int root = ::open(m_mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(root);
    ::close(root);
}

std::string LoopStick::Device() const
{
    return m_device ? m_device->Path() : std::string();
}

bool LoopStick::MeetFault() const
{
    if (!m_device)
        return false;
    const int fd = ::open(("/sys/fs/ext4/" + m_device->Name() + "/trigger_fs_error").c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, "test\n", 5) == 5;
    if (fd >= 0)
        ::close(fd);
    return written;
}

LoopStick::~LoopStick()
{
    if (m_mounted)
        ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    m_device.reset();
    ::rmdir(m_mountPoint.c_str());
}
