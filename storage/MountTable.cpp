#include "MountTable.h"

#include "Files.h"

#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

bool IsOctalDigit(char c, char highest = '7')
{
    return c >= '0' && c <= highest;
}

std::string Unescape(std::string_view field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const bool escaped = field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1], '3')
            && IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3]);
        if (!escaped) {
            text += field[i];
            continue;
        }
        text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
        i += 3;
    }
    return text;
}

}  // namespace

std::string ReadMountTable()
{
    return platform::ReadWholeFile("/proc/self/mountinfo").value_or("");
}

std::vector<std::string> MountPointsOf(std::string_view mountinfo, dev_t device)
{
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::vector<std::string> mountPoints;
    std::istringstream lines {std::string(mountinfo)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mountId, parentId, deviceNumber, root, mountPoint;
        if (fields >> mountId >> parentId >> deviceNumber >> root >> mountPoint && deviceNumber == wanted)
            mountPoints.push_back(Unescape(mountPoint));
    }
    return mountPoints;
}

bool UnmountDevice(dev_t device)
{
    const std::vector<std::string> mountPoints = MountPointsOf(ReadMountTable(), device);
    for (auto it = mountPoints.rbegin(); it != mountPoints.rend(); ++it) {
        // umount2 takes whatever is mounted on top at that path, which must be this device's.
        struct stat st {};
        if (::stat(it->c_str(), &st) != 0 || st.st_dev != device)
            continue;
        if (::umount2(it->c_str(), UMOUNT_NOFOLLOW) != 0)
            return false;
    }
    return true;
}
