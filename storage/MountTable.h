#pragma once

#include <string>
#include <string_view>

// The first mount point of the block device major:minor in a text laid out like
// /proc/self/mountinfo, with the kernel's octal escapes (\040 for a blank) decoded; empty when the
// device is not mounted.
std::string FindMountPoint(std::string_view mountInfo, unsigned major, unsigned minor);
