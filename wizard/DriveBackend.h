#pragma once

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
    // Formats the volume of that kernel name FAT32, choosing the cluster size by its size. False
    // when it failed; FailureText() then says why.
    virtual bool Format(const std::string& name) = 0;
    virtual std::string FailureText() const = 0;

    // The backend in use: the real drives unless a test installed another.
    static DriveBackend& Current();
    // nullptr restores the real drives. The stand-in is not owned.
    static void Set(DriveBackend* backend);
};
