#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <string>

// A FAT32 stick: an image made by mkfs.fat, mounted through FUSE by fusefat where the kernel's
// own FAT driver is missing. Needs fusefat and /dev/fuse; SkipReason says when this machine
// cannot have it.
class FatStick final {
public:
    explicit FatStick(unsigned long long sizeBytes);
    FatStick(const FatStick&) = delete;
    FatStick& operator=(const FatStick&) = delete;
    ~FatStick();

    static std::string SkipReason();

    // Empty when mounted; otherwise why not.
    const std::string& Problem() const { return m_problem; }
    const std::string& Path() const { return m_mountPoint; }

private:
    TempDir m_dir;
    std::string m_mountPoint;
    ChildProcess m_process;
    std::string m_problem;
};
