#pragma once

#include "Fat32Formatter.h"
#include "RemovableDriveInfo.h"

#include <string>
#include <vector>

// What the drive page asks of the machine's removable drives: the list, and a FAT32 format of one
// of them. Tests install stand-ins, so that the page runs without USB sticks and without writing
// any device.
class DriveBackend {
public:
    virtual ~DriveBackend() = default;

    virtual std::vector<RemovableDriveInfo> Enumerate() = 0;
    // Formats the drive FAT32, choosing the cluster size by its size, when its name still stands
    // for the medium that was listed. After Failed, FailureText() says why.
    virtual DriveFormat Format(const RemovableDriveInfo& drive) = 0;
    virtual std::string FailureText() const = 0;

    // The backend in use: the real drives unless a test installed another.
    static DriveBackend& Current();
    // nullptr restores the real drives. The stand-in is not owned.
    static void Set(DriveBackend* backend);
};
