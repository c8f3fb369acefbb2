#pragma once

#include "DriveFacts.h"
#include "RemovableDriveInfo.h"

#include <string_view>
#include <vector>

// The volumes worth offering for a map update: those of removable, non-optical disks on the USB
// bus. A disk with partitions (or with a partition table) offers its partitions but the container of
// an MBR extended partition, otherwise the whole disk; a volume without a device node or without
// capacity (an empty card slot) is left out.
// The result is in kernel-name order.
std::vector<RemovableDriveInfo> SelectUsbDrives(const std::vector<DiskFacts>& disks);

// Orders kernel names as the kernel hands them out: sdb < sdc < sdz < sdaa, sdb1 < sdb2 < sdb10.
// Names are compared run by run (letters, digits); a shorter run comes first, equal lengths compare
// byte by byte.
bool KernelNameLess(std::string_view a, std::string_view b);
