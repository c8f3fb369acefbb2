#pragma once

#include "MountTable.h"

#include <ostream>

// Lets GoogleTest show mounts field by field when they differ.
inline void PrintTo(const MountEntry& mount, std::ostream* out)
{
    *out << "{" << mount.root << ", " << mount.mountPoint << ", " << mount.mountOptions << ", " << mount.fileSystemType
         << ", " << mount.superOptions << "}";
}
