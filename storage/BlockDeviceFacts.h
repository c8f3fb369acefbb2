#pragma once

#include "FileDescriptor.h"
#include "Volume.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

// Where a block device sits on its disk, as sysfs tells it.
struct BlockPlacement {
    bool isPartition = false;
    unsigned partitionNumber = 0;
    std::uint64_t start512 = 0;  // in 512-byte units, whatever the sector size
    std::string diskName;        // kernel name of the whole disk; the device's own for a whole disk
    dev_t diskDevice = 0;
};

// The block device's place in sysfs, /sys/dev/block/MAJOR:MINOR: a link to the folder of the device
// where the kernel found it.
std::string SysfsBlockNode(dev_t device);
// Where the kernel found the block device (the target of its sysfs link, below the bus it sits on),
// or "" where sysfs has none. Only the link is looked at, nothing is read, so that what the download
// counts as read from the stick stays so.
std::string SysfsBlockPlace(dev_t device);

// True for a name that stays a name inside /dev, as a kernel name does.
bool IsKernelName(const std::string& name);

// False with errno set when sysfs does not describe device.
bool ReadBlockPlacement(dev_t device, BlockPlacement& placement);

// Opens /dev/NAME without following links and checks that it is the block device `device`, so that
// a node replaced meanwhile is not written. False with errno set otherwise.
bool OpenBlockNode(const std::string& name, dev_t device, int flags, FileDescriptor& fd);

// The kind of partition table on the disk open at diskFd as libblkid names it ("dos", "gpt", ...),
// or "" when the disk has none. False with errno set when the disk cannot be probed.
bool ProbePartitionTableType(int diskFd, std::string& type);

// The sector size and track geometry of the block device open at fd. Devices without a track
// geometry (loop, many card readers) get the usual translated one, 63 sectors and 255 heads.
bool ReadBlockGeometry(int fd, VolumeGeometry& geometry);

// The disk sequence number of the medium open at fd (its disk's, for a partition); 0 where the
// kernel counts none.
std::uint64_t DiskSequenceOf(int fd);

// False with errno ENODEV when fd holds another medium than the one of that disk sequence number
// (0: not known, nothing to compare).
bool IsSameMedium(int fd, std::uint64_t diskSequence);

// The length in bytes and the sector size of the block device open at fd.
bool ReadBlockLength(int fd, std::uint64_t& length, std::uint32_t& sectorSize);
