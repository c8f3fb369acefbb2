#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// Which medium a kernel name stands for. A name such as "sdb1" is handed out again as soon as a
// stick is pulled and another put in; the device number may come back too. The disk sequence
// number does not: the kernel counts it up for every disk and every change of medium. Kernels
// before 5.15 count none, and the disk's serial number stands in.
struct DriveIdentity {
    dev_t device = 0;
    std::uint64_t diskSequence = 0; // 0 where the kernel counts none
    std::string serial;             // udev's ID_SERIAL, only where there is no disk sequence number

    bool operator==(const DriveIdentity&) const = default;
};

// The identity of the block device of that kernel name as the system describes it now. False when
// there is no such device.
bool ReadDriveIdentity(const std::string& name, DriveIdentity& identity);
