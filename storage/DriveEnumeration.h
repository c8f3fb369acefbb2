#pragma once

#include "RemovableDriveInfo.h"

#include <vector>

// The volumes of removable USB disks that the drive page offers, in kernel-name order, read afresh
// from udev, sysfs and the mount table at every call. No device is opened, so a volume is listed even
// where the user may not read it: only root may, and the format reaches it through the desktop's disk
// service. A device that udev cannot describe is left out silently; at worst the result is empty.
std::vector<RemovableDriveInfo> EnumerateUsbDrives();
