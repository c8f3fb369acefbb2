#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <functional>
#include <string>
#include <vector>

// A FAT32 stick: an image made by mkfs.fat, mounted through FUSE by fusefat where the kernel's
// own FAT driver is missing. Needs fusefat and /dev/fuse; SkipReason says when this machine
// cannot have it.
class FatStick final {
public:
    // How the image is made: further options of mkfs.fat (a cluster size, "-s 64"), and what is
    // written into it (with mtools, say) before it is mounted; false from fill is a problem.
    struct Making {
        std::vector<std::string> mkfsOptions;
        std::function<bool(const std::string& image)> fill;
    };

    explicit FatStick(unsigned long long sizeBytes, const Making& making = {});
    FatStick(const FatStick&) = delete;
    FatStick& operator=(const FatStick&) = delete;
    ~FatStick();

    static std::string SkipReason();

    // Empty when mounted; otherwise why not.
    const std::string& Problem() const { return m_problem; }
    const std::string& Path() const { return m_mountPoint; }
    // The image file; what fsck.fat and mtools read of it while mounted may lag behind.
    std::string Image() const { return m_dir / "fat32.img"; }

private:
    TempDir m_dir;
    std::string m_mountPoint;
    ChildProcess m_process;
    std::string m_problem;
};
