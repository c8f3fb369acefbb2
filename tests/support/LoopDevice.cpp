#include "LoopDevice.h"

#include "ExternalTool.h"
#include "TempDir.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kLockName = "tovek-loop-devices.lock";

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Held while a test looks for a free loop device and takes it, or puts another image on its own.
class AttachLock final {
public:
    AttachLock()
    {
        m_fd = ::open(LoopDevice::AttachLockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~AttachLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    AttachLock(const AttachLock&) = delete;
    AttachLock& operator=(const AttachLock&) = delete;

private:
    int m_fd = -1;
};

}  // namespace

bool MakeQuietExt2(const std::string& device)
{
    const ToolRun mkfs = RunTool({"mkfs.ext2", "-q", "-F", "-E", "lazy_itable_init=0", device});
    if (mkfs.exitCode != 0)
        std::fprintf(stderr, "mkfs.ext2 %s: %s\n", device.c_str(), mkfs.output.c_str());
    return mkfs.exitCode == 0;
}

std::string LoopDevice::AttachLockPath()
{
    return std::string(Exists("/run/lock") ? "/run/lock/" : "/tmp/") + kLockName;
}

LoopDevice::LoopDevice(const std::string& image, const std::vector<std::string>& losetupOptions)
{
    if (::geteuid() != 0) {
        m_why = "loop devices need root";
        return;
    }
    if (!Exists("/dev/loop-control")) {
        m_why = "this machine has no /dev/loop-control";
        return;
    }
    WillHold(image);
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    argv.insert(argv.end(), losetupOptions.begin(), losetupOptions.end());
    argv.push_back(m_images.back());
    const AttachLock lock;
    const ToolRun run = RunTool(argv);
    if (run.exitCode != 0 || run.output.rfind("/dev/", 0) != 0) {
        m_why = "losetup refused: " + run.output;
        return;
    }
    m_name = run.output.substr(5, run.output.find('\n') - 5);
}

LoopDevice::~LoopDevice()
{
    if (HoldsATestImage())
        RunTool({"losetup", "--detach", Path()});
}

void LoopDevice::WillHold(const std::string& otherImage)
{
    m_images.push_back(std::filesystem::weakly_canonical(otherImage).string());
}

bool LoopDevice::HoldsATestImage() const
{
    if (m_name.empty())
        return false;
    const std::string backing = ReadFile("/sys/block/" + m_name + "/loop/backing_file");
    for (const std::string& image : m_images) {
        if (backing == image + "\n")
            return true;
    }
    return false;
}

bool LoopDevice::Detach()
{
    if (!HoldsATestImage() || RunTool({"losetup", "--detach", Path()}).exitCode != 0)
        return false;
    m_images.clear();
    // The kernel lets go only once the last one who opened the device has closed it, which
    // the desktop's disk services do in their own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Exists("/sys/block/" + m_name + "/loop/backing_file")) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool LoopDevice::Swap(const std::string& otherImage)
{
    const AttachLock lock;
    if (!Detach())
        return false;
    WillHold(otherImage);
    return RunTool({"losetup", Path(), m_images.back()}).exitCode == 0;
}

bool LoopDevice::ShowPartition(unsigned number, std::string& name) const
{
    name = m_name + "p" + std::to_string(number);
    // The kernel's scan and partx add it in their time, and a udevd that saw the disk written
    // reads the table again, which takes the partition away for a moment first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const bool listed = Exists("/sys/class/block/" + name);
        if (listed && Exists("/dev/" + name))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!listed)
            RunTool({"partx", "--add", "--nr", std::to_string(number), Path()});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
