#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The facts the formatter reads from a volume's device geometry.
struct VolumeGeometry {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t heads = 0;
};

// Where the volume lies: its length, the sectors in front of it and whether its disk's table is MBR
// (a volume without any table counts as MBR with nothing in front, as a stick without a partition
// table does).
struct PartitionInfo {
    std::uint64_t length = 0;
    std::uint32_t hiddenSectors = 0;
    bool styleIsMbr = false;
};

// The device operations the FAT32 formatter needs, in the order it calls them. Keeping them behind
// this interface lets the same procedure format a block device, an image file or a test volume.
// Every operation that fails returns false with errno telling why.
class Volume {
public:
    virtual ~Volume() = default;

    virtual bool Open() = 0;
    // Lets writes reach every sector of the volume; Linux devices and files always allow that.
    virtual void AllowExtendedAccess() = 0;
    virtual bool Lock() = 0;
    virtual bool ReadGeometry(VolumeGeometry& geometry) = 0;
    virtual bool ReadPartitionInfo(PartitionInfo& partition) = 0;
    // Writes length bytes at offset bytes from the volume's start; offset and length are whole
    // sectors and data is page-aligned, so unbuffered devices take them as they are.
    virtual bool Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) = 0;
    virtual bool SetPartitionType(std::uint8_t type) = 0;
    virtual bool Dismount() = 0;
    virtual bool Unlock() = 0;
    // Releases whatever is still open; harmless when nothing is.
    virtual void Close() = 0;

    // Words for the error of the operation that failed last where a service rather than the system
    // refused it; empty where errno's own text tells why.
    virtual std::string ErrorText() const { return {}; }
};
