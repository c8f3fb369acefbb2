/*
 * Holds a block device through a format, first with a shared descriptor and then with an exclusive
 * one. Open notes the device and medium, Lock checks that both are still the same after
 * unmounting, and the reads and writes that follow go through the exclusive descriptor.
 * ReadPartitionInfo must come before SetPartitionType and Unlock, since it fills the placement by
 * which they find the disk. Unlock hands the new file system to the disk service, while Close
 * without it puts the old mounts back.
 */
#include "BlockDeviceVolume.h"

#include "MbrPartitionType.h"
#include "MountTable.h"
#include "UDisksClient.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

BlockDeviceVolume::BlockDeviceVolume(std::string name) : m_name(std::move(name))
{
}

bool BlockDeviceVolume::DirectAccessRefused(const std::string& name)
{
    // Asked without opening: closing a device opened for writing makes udev probe it anew.
    return IsKernelName(name) && ::faccessat(AT_FDCWD, ("/dev/" + name).c_str(), R_OK | W_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EPERM);
}

bool BlockDeviceVolume::Open()
{
    // A name with a slash or dots could lead out of /dev.
    if (!IsKernelName(m_name)) {
        errno = EINVAL;
        return false;
    }
    m_shared.Reset(::open(("/dev/" + m_name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!m_shared.IsOpen())
        return false;
    struct stat st {};
    if (::fstat(m_shared.Get(), &st) != 0)
        return false;
    if (!S_ISBLK(st.st_mode)) {
        errno = ENOTBLK;
        return false;
    }
    m_device = st.st_rdev;
    // Kept for Lock: another stick in the same reader can get the same device number, but not the
    // same sequence number.
    m_diskSequence = DiskSequenceOf(m_shared.Get());
    return true;
}

bool BlockDeviceVolume::Lock()
{
    // Unmounting comes first because the kernel refuses O_EXCL on a mounted block device with
    // EBUSY. What was unmounted is remembered, so that Close can restore it if a later step fails.
    if (!UnmountDevice(m_device, m_unmounted))
        return false;
    if (!m_exclusive.Open("/dev/" + m_name, O_RDWR | O_EXCL | O_NOFOLLOW | O_CLOEXEC, true))
        return false;
    struct stat st {};
    if (::fstat(m_exclusive.Fd(), &st) != 0)
        return false;
    if (st.st_rdev != m_device) {
        errno = ENODEV;
        return false;
    }
    if (!IsSameMedium(m_exclusive.Fd(), m_diskSequence))
        return false;
    // Let go only now, once the exclusive descriptor is known to hold the same medium.
    m_shared.Reset();
    return true;
}

bool BlockDeviceVolume::ReadGeometry(VolumeGeometry& geometry)
{
    return ReadBlockGeometry(m_exclusive.Fd(), geometry);
}

bool BlockDeviceVolume::ReadPartitionInfo(PartitionInfo& partition)
{
    std::uint64_t length = 0;
    std::uint32_t sectorSize = 0;
    if (!ReadBlockLength(m_exclusive.Fd(), length, sectorSize) || !ReadBlockPlacement(m_device, m_placement))
        return false;
    partition.length = length;
    // A whole disk carries no table, like a stick formatted without one.
    partition.hiddenSectors = 0;
    partition.styleIsMbr = true;
    if (!m_placement.isPartition)
        return true;

    // Sysfs counts in 512-byte units, the volume in its own sectors: a start of 2048 is sector 256
    // where sectors have 4096 bytes.
    partition.hiddenSectors = static_cast<std::uint32_t>(m_placement.start512 * 512 / sectorSize);
    FileDescriptor disk;
    std::string tableType;
    if (!OpenBlockNode(m_placement.diskName, m_placement.diskDevice, O_RDONLY, disk)
        || !ProbePartitionTableType(disk.Get(), tableType))
        return false;
    // The table stands on the whole disk, so the disk is probed, not the partition.
    partition.styleIsMbr = tableType == "dos";
    return true;
}

bool BlockDeviceVolume::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length)
{
    return m_exclusive.WriteAt(offset, data, length);
}

bool BlockDeviceVolume::SetPartitionType(std::uint8_t type)
{
    // Also the answer before ReadPartitionInfo has run, as the placement then still has its
    // defaults.
    if (!m_placement.isPartition) {
        errno = EINVAL;
        return false;
    }
    FileDescriptor disk;
    int sectorSize = 0;
    if (!OpenBlockNode(m_placement.diskName, m_placement.diskDevice, O_RDWR, disk)
        || ::ioctl(disk.Get(), BLKSSZGET, &sectorSize) != 0)
        return false;
    const std::uint64_t startSector = m_placement.start512 * 512 / static_cast<std::uint64_t>(sectorSize);
    return SetMbrPartitionType(disk.Get(), static_cast<std::uint32_t>(sectorSize), m_placement.partitionNumber,
                               startSector, type);
}

bool BlockDeviceVolume::Dismount()
{
    // Written data is synced first, then the kernel drops its buffers for the device, so later
    // reads come from the medium.
    return m_exclusive.Sync() && ::ioctl(m_exclusive.Fd(), BLKFLSBUF, 0) == 0;
}

bool BlockDeviceVolume::Unlock()
{
    // Closed before the table is read again: BLKRRPART fails with EBUSY while a partition of the
    // disk is in use.
    if (!m_exclusive.Close())
        return false;
    // The old mounts belong to the file system that was replaced; with the list empty, a later
    // Close mounts nothing.
    m_unmounted.clear();
    RereadPartitionTable();
    UDisksClient service;
    if (service.Connect())
        service.MountNewFileSystem(m_device);
    return true;
}

void BlockDeviceVolume::Close()
{
    // Both descriptors go before the mounts return, because an exclusive holder keeps the device
    // from being mounted.
    m_exclusive.Close();
    m_shared.Reset();
    RestoreMounts();
}

void BlockDeviceVolume::RereadPartitionTable() const
{
    // The disk's own cache may still hold what was there before the format.
    FileDescriptor disk;
    if (!OpenBlockNode(m_placement.diskName, m_placement.diskDevice, O_RDONLY, disk))
        return;
    ::ioctl(disk.Get(), BLKFLSBUF, 0);
    ::ioctl(disk.Get(), BLKRRPART, 0);
}

void BlockDeviceVolume::RestoreMounts()
{
    // Taking the list out leaves it empty, so a second Close does not mount again.
    const std::vector<MountEntry> unmounted = std::exchange(m_unmounted, {});
    bool restored = true;
    // Last unmounted, first mounted. MountAgain stands before && so that one failure does not keep
    // the remaining entries from being tried.
    for (auto it = unmounted.rbegin(); it != unmounted.rend(); ++it)
        restored = MountAgain("/dev/" + m_name, *it) && restored;
    // The disk service removes the folders it mounted at once they are unmounted behind its back.
    UDisksClient service;
    UDisksBlock block;
    // Asked only after a failure, and only while nothing is mounted, so that no second mount is
    // added beside a restored one.
    if (!restored && service.Connect() && service.FindBlock(m_device, block) && block.mountPoints == 0)
        service.Mount(block);
}
