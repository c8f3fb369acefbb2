#include "LoopDevice.h"

#include "ExternalTool.h"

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
    if (!Exists("/sys/class/block/" + name))
        RunTool({"partx", "--add", "--nr", std::to_string(number), Path()});
    return Exists("/sys/class/block/" + name) && Exists("/dev/" + name);
}
