/*
 * Parses the kernel's mount table, finds mounts by device or by FAT type, and unmounts and
 * remounts them. The lookups work on text passed in and share one parser, MountsWhere.
 * UnmountDevice reads the live table itself and records what it took down, and MountAgain turns
 * such a record back into a mount(2) call.
 */
#include "MountTable.h"

#include "Files.h"

#include <cerrno>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

struct OptionFlag {
    std::string_view name;
    unsigned long flag;
};

// Options the mount table shows that mount(2) takes as flags rather than as file system data.
constexpr OptionFlag kMountFlags[] = {
    {"ro", MS_RDONLY},           {"nosuid", MS_NOSUID},         {"nodev", MS_NODEV},
    {"noexec", MS_NOEXEC},       {"noatime", MS_NOATIME},       {"nodiratime", MS_NODIRATIME},
    {"relatime", MS_RELATIME},   {"nosymfollow", MS_NOSYMFOLLOW}, {"sync", MS_SYNCHRONOUS},
    {"dirsync", MS_DIRSYNC},     {"mand", MS_MANDLOCK},         {"lazytime", MS_LAZYTIME},
};

// The first digit of an escape may be 3 at most, since \377 is already 255, the largest byte.
bool IsOctalDigit(char c, char highest = '7')
{
    return c >= '0' && c <= highest;
}

// Turns \040 into 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three fitting digits
// behind it is copied as it stands.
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
        // Skips the three digits; the loop itself steps past the backslash.
        i += 3;
    }
    return text;
}

// Adds the flags among a comma-separated option list to flags; the rest is the data the file system
// parses itself.
std::string TakeFlags(const std::string& options, unsigned long& flags)
{
    std::string data;
    // From "rw,nosuid,uid=1000" this sets MS_NOSUID and returns "uid=1000". Options are compared
    // whole, so "errors=remount-ro" does not count as "ro".
    std::istringstream list(options);
    for (std::string option; std::getline(list, option, ',');) {
        // Writable is merely the absence of MS_RDONLY, so "rw" has no flag and must not reach the
        // file system's data either.
        if (option == "rw" || option.empty())
            continue;
        bool isFlag = false;
        for (const OptionFlag& known : kMountFlags) {
            if (option == known.name) {
                flags |= known.flag;
                isFlag = true;
            }
        }
        if (!isFlag)
            data += (data.empty() ? "" : ",") + option;
    }
    return data;
}

}  // namespace

std::string ReadMountTable()
{
    return platform::ReadWholeFile("/proc/self/mountinfo").value_or("");
}

namespace {

// The mounts the table gives whose device number ("8:1") keep says yes to.
template <typename Keep>
std::vector<MountEntry> MountsWhere(std::string_view mountinfo, const Keep& keep)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines {std::string(mountinfo)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mountId, parentId, deviceNumber, root, mountPoint, mountOptions, field;
        // A line with fewer than six leading fields is skipped.
        if (!(fields >> mountId >> parentId >> deviceNumber >> root >> mountPoint >> mountOptions))
            continue;
        // Optional fields ("shared:45") run up to a lone hyphen.
        while (fields >> field && field != "-") {
        }
        std::string type, source, superOptions;
        fields >> type >> source >> superOptions;
        // Decoded only after the line is split, as a decoded blank would otherwise break a field
        // in two.
        MountEntry mount {Unescape(root), Unescape(mountPoint), Unescape(mountOptions), Unescape(type),
                          Unescape(superOptions)};
        if (keep(deviceNumber, mount))
            mounts.push_back(std::move(mount));
    }
    return mounts;
}

}  // namespace

std::vector<MountEntry> MountsOf(std::string_view mountinfo, dev_t device)
{
    // Built in the table's own form, such as "8:1", so that plain text comparison is enough.
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    return MountsWhere(mountinfo, [&wanted](const std::string& deviceNumber, const MountEntry&) {
        return deviceNumber == wanted;
    });
}

std::vector<std::string> FatMountPoints(std::string_view mountinfo)
{
    std::vector<std::string> mountPoints;
    const auto fat = [](const std::string&, const MountEntry& mount) {
        // A root other than "/" means only a folder of the file system is mounted there, which
        // does not count as whole.
        return mount.root == "/" && (mount.fileSystemType == "vfat" || mount.fileSystemType == "msdos");
    };
    for (MountEntry& mount : MountsWhere(mountinfo, fat))
        mountPoints.push_back(std::move(mount.mountPoint));
    return mountPoints;
}

std::vector<std::string> MountPointsOf(std::string_view mountinfo, dev_t device)
{
    std::vector<std::string> mountPoints;
    for (MountEntry& mount : MountsOf(mountinfo, device))
        mountPoints.push_back(std::move(mount.mountPoint));
    return mountPoints;
}

bool UnmountDevice(dev_t device, std::vector<MountEntry>& unmounted)
{
    const std::vector<MountEntry> mounts = MountsOf(ReadMountTable(), device);
    // Backwards, because a later mount may lie inside or on top of an earlier one and would keep
    // it busy.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        // umount2 takes whatever is mounted on top at that path, which must be this device's.
        struct stat st {};
        if (::stat(it->mountPoint.c_str(), &st) != 0 || st.st_dev != device)
            continue;
        // Stops at the first refusal. Mounts already taken down stay listed in unmounted, so the
        // caller can still restore them.
        if (::umount2(it->mountPoint.c_str(), UMOUNT_NOFOLLOW) != 0)
            return false;
        // The list grows latest first; restoring the old order means walking it from the end.
        unmounted.push_back(*it);
    }
    return true;
}

bool MountAgain(const std::string& devicePath, const MountEntry& entry)
{
    // Mounting a device attaches its whole file system, so a mount of one folder cannot be rebuilt
    // this way.
    if (entry.root != "/") {
        errno = EINVAL;
        return false;
    }
    unsigned long flags = 0;
    // Only the flags matter here; options of the mount itself are not passed on as file system
    // data.
    TakeFlags(entry.mountOptions, flags);
    // Without an access-time option in the table the mount updated every access time.
    if ((flags & (MS_NOATIME | MS_RELATIME)) == 0)
        flags |= MS_STRICTATIME;
    // Adds to the same flags, so "ro" in either list makes the new mount read-only.
    const std::string data = TakeFlags(entry.superOptions, flags);
    return ::mount(devicePath.c_str(), entry.mountPoint.c_str(), entry.fileSystemType.c_str(), flags, data.c_str())
        == 0;
}
