#include "LoopDevice.h"

#include "ExternalTool.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

bool MakeQuietExt2(const std::string& device)
{
    return RunTool({"mkfs.ext2", "-q", "-F", "-E", "lazy_itable_init=0", device}).exitCode == 0;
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
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    argv.insert(argv.end(), losetupOptions.begin(), losetupOptions.end());
    argv.push_back(image);
    const ToolRun run = RunTool(argv);
    if (run.exitCode != 0 || run.output.rfind("/dev/", 0) != 0) {
        m_why = "losetup refused: " + run.output;
        return;
    }
    m_name = run.output.substr(5, run.output.find('\n') - 5);
}

LoopDevice::~LoopDevice()
{
    if (!m_name.empty())
        RunTool({"losetup", "--detach", Path()});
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
