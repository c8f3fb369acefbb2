#pragma once

#include "DriveIdentity.h"

#include <cstdint>
#include <string>

// One volume the drive page may offer: a partition, or a whole disk without a partition table, of
// a removable disk on the USB bus. The kernel name stands where a drive letter would.
struct RemovableDriveInfo {
    std::string name;        // kernel name, "sdb1"
    std::string devicePath;  // its device node, "/dev/sdb1"
    uint64_t totalBytes = 0; // the file system's size while mounted, else the block device's size
    DriveIdentity identity {};  // which medium the name stood for when the list was read

    bool operator==(const RemovableDriveInfo&) const = default;
};
