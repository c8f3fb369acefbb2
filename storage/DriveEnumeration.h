#pragma once

#include "RemovableDriveInfo.h"

#include <vector>

// The volumes of removable USB disks that the drive page offers, in kernel-name order, read afresh
// from udev, sysfs and the mount table at every call. A device that cannot be read is left out
// silently; at worst the result is empty.
std::vector<RemovableDriveInfo> EnumerateUsbDrives();
