#pragma once

#include "DriveIdentity.h"

#include <cstdint>
#include <string>
#include <vector>

// What the system says about one block volume (a partition or a whole disk).
struct VolumeFacts {
    std::string name;            // kernel name, "sdb1"
    std::string devicePath;      // device node; empty when udev names none
    uint64_t blockBytes = 0;     // the block device's size; 0 for a card slot without a card
    uint64_t fileSystemBytes = 0; // the mounted file system's size; 0 when not mounted or unknown
    uint8_t mbrType = 0;          // the type in an MBR partition table; 0 for none or unknown
    DriveIdentity identity {};
};

// What the system says about one disk and the partitions the kernel found on it.
struct DiskFacts {
    VolumeFacts whole;
    bool removable = false;         // the disk's "removable" attribute is 1
    bool onUsb = false;             // a USB device is among its parents
    bool optical = false;           // a CD or DVD drive (the SCSI CD-ROM major)
    bool hasPartitionTable = false; // udev found a partition table on it
    std::vector<VolumeFacts> partitions;
};
