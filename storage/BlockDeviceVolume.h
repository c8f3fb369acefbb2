#pragma once

#include "BlockDeviceFacts.h"
#include "DeviceFile.h"
#include "FileDescriptor.h"
#include "MountTable.h"
#include "Volume.h"

#include <string>
#include <vector>

// The block device /dev/NAME for a kernel name such as "sdb1" or, for a stick without a partition
// table, "sdb", written directly, as root may.
//
// Open takes the device for reading and writing without claiming it. Lock then unmounts the
// volume's file systems without force (a busy one refuses with EBUSY) and opens the device again
// with O_EXCL, which the kernel refuses while anything else holds or mounts it; that exclusive
// open is the lock and is written through, unbuffered where the device allows. Unlock closes it and
// then asks the kernel to re-read the disk's partition table, which only works once nothing of the
// disk is open: its refusal (other partitions in use) does not fail the format, as the new file
// system is found at the next open anyway. Where the desktop's disk service runs, it then mounts the
// new file system. Closing after a failure mounts again what the lock unmounted, at the same place
// with the same options, or through the disk service where that place is gone.
class BlockDeviceVolume final : public Volume {
public:
    explicit BlockDeviceVolume(std::string name);

    // True when the system refuses this user to open /dev/NAME for writing (EACCES, EPERM), as it
    // does everyone but root.
    static bool DirectAccessRefused(const std::string& name);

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
    void RestoreMounts();

    std::string m_name;
    FileDescriptor m_shared;
    DeviceFile m_exclusive;
    dev_t m_device = 0;
    std::uint64_t m_diskSequence = 0; // the medium Open found; the lock claims no other
    BlockPlacement m_placement;
    std::vector<MountEntry> m_unmounted;  // in the order the lock unmounted them
};
