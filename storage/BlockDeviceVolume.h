#pragma once

#include "BlockDeviceFacts.h"
#include "DeviceFile.h"
#include "FileDescriptor.h"
#include "Volume.h"

#include <string>

// The block device /dev/NAME for a kernel name such as "sdb1" or, for a stick without a partition
// table, "sdb".
//
// Open takes the device for reading and writing without claiming it. Lock then unmounts the
// volume's file systems without force (a busy one refuses with EBUSY) and opens the device again
// with O_EXCL, which the kernel refuses while anything else holds or mounts it; that exclusive
// open is the lock and is written through, unbuffered where the device allows. Unlock closes it and
// then asks the kernel to re-read the disk's partition table, which only works once nothing of the
// disk is open: its refusal (other partitions in use) does not fail the format, as the new file
// system is found at the next open anyway.
class BlockDeviceVolume final : public Volume {
public:
    explicit BlockDeviceVolume(std::string name);

    bool Open() override;
    void AllowExtendedAccess() override {}
    bool Lock() override;
    bool ReadGeometry(VolumeGeometry& geometry) override;
    bool ReadPartitionInfo(PartitionInfo& partition) override;
    bool Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override;
    // Writes the type into the disk's MBR entry of this partition; fails for a whole disk.
    bool SetPartitionType(std::uint8_t type) override;
    bool Dismount() override;
    bool Unlock() override;
    void Close() override;

private:
    void RereadPartitionTable() const;

    std::string m_name;
    FileDescriptor m_shared;
    DeviceFile m_exclusive;
    dev_t m_device = 0;
    BlockPlacement m_placement;
};
