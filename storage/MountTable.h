#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The text of /proc/self/mountinfo; empty when it cannot be read.
std::string ReadMountTable();

// The mount points of the file systems that live on device, in the order of the mount table given
// in the format of /proc/self/mountinfo, with its octal escapes (\040 for a blank) decoded.
std::vector<std::string> MountPointsOf(std::string_view mountinfo, dev_t device);

// Unmounts every mount of device, the latest first, without force, as the format's lock needs. A
// mount point covered by another file system is left alone. False with errno set (EBUSY while files
// are open) when a mount is refused.
bool UnmountDevice(dev_t device);
