#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// One mount of a file system as /proc/self/mountinfo describes it, its octal escapes (\040 for a
// blank) decoded.
struct MountEntry {
    std::string root;            // the folder of the file system mounted there; "/" for all of it
    std::string mountPoint;
    std::string mountOptions;    // of this mount: "rw,nosuid,relatime"
    std::string fileSystemType;
    std::string superOptions;    // of the file system: "rw,uid=1000,errors=remount-ro"

    bool operator==(const MountEntry&) const = default;
};

// The text of /proc/self/mountinfo; empty when it cannot be read.
std::string ReadMountTable();

// The mounts of the file systems that live on device, in the order of the mount table given in the
// format of /proc/self/mountinfo.
std::vector<MountEntry> MountsOf(std::string_view mountinfo, dev_t device);
std::vector<std::string> MountPointsOf(std::string_view mountinfo, dev_t device);

// Where FAT file systems are mounted whole, in the order of the mount table given.
std::vector<std::string> FatMountPoints(std::string_view mountinfo);

// Unmounts every mount of device, the latest first, without force, as the format's lock needs, and
// appends each one it unmounted to unmounted. A mount point covered by another file system is left
// alone. False with errno set (EBUSY while files are open) when a mount is refused.
bool UnmountDevice(dev_t device, std::vector<MountEntry>& unmounted);

// Mounts the file system on devicePath again where entry says, with its type, flags and options.
// A mount of a folder inside the file system (a bind mount) is not made again. False with errno set
// when the system refuses.
bool MountAgain(const std::string& devicePath, const MountEntry& entry);
