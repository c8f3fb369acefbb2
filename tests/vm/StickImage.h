#pragma once

#include "ExternalTool.h"

#include <cstdint>
#include <string>

// The image file behind the rig's emulated USB stick, laid out as sticks come from the shop: an
// MBR with one partition of type 0x0C from 1 MiB to the end, FAT32 made by mkfs.fat in it (or
// left unformatted for a formatter in the guest). The file is sparse, so a stick that claims
// gigabytes costs what is written to it. Read afterwards on the host, once the guest is off.
class StickImage final {
public:
    enum class Contents { Fat32, Unformatted };
    static constexpr std::uint64_t kPartitionOffset = 1024 * 1024;

    StickImage(std::string path, std::uint64_t bytes, Contents contents);

    const std::string& Path() const { return m_path; }
    std::uint64_t Bytes() const { return m_bytes; }
    // Empty when the image was made; otherwise what failed.
    const std::string& Problem() const { return m_problem; }

    // fsck.fat -n of the partition, copied (sparse) to a file beside the image, since fsck.fat
    // reads a file system only from the start of what it is given.
    ToolRun CheckFileSystem() const;
    // The partition's first sector.
    std::string BootSector() const;
    // FAT32's dirty mark, bit 0 of byte 0x41 of the boot sector: set while the kernel has the
    // file system mounted, cleared by a clean unmount.
    bool DirtyMark() const;

private:
    std::string m_path;
    std::uint64_t m_bytes;
    std::string m_problem;
};
