#include "UDisksVolume.h"

#include "BlockDeviceFacts.h"
#include "DriveIdentity.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace {

// The descriptor the service handed out must be the device the name stood for when it was looked
// up, still holding the same medium: the owner may swap the stick while polkit's prompt is open.
bool IsDevice(const FileDescriptor& fd, dev_t device, std::uint64_t diskSequence)
{
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return false;
    if (!S_ISBLK(st.st_mode) || st.st_rdev != device) {
        errno = ENODEV;
        return false;
    }
    return IsSameMedium(fd.Get(), diskSequence);
}

}  // namespace

UDisksVolume::UDisksVolume(std::string name, UDisksClient service)
    : m_name(std::move(name)), m_service(std::move(service))
{
}

bool UDisksVolume::Open()
{
    m_errorText.clear();
    struct stat st {};
    if (!IsKernelName(m_name)) {
        errno = EINVAL;
        return false;
    }
    if (::lstat(("/dev/" + m_name).c_str(), &st) != 0)
        return false;
    if (!S_ISBLK(st.st_mode)) {
        errno = ENOTBLK;
        return false;
    }
    m_device = st.st_rdev;
    DriveIdentity identity;
    if (ReadDriveIdentity(m_name, identity) && identity.device == m_device)
        m_diskSequence = identity.diskSequence;
    if (!m_service.FindBlock(m_device, m_block) || !m_service.OpenDevice(m_block, 0, m_shared))
        return ServiceFailed();
    return IsDevice(m_shared, m_device, m_diskSequence);
}

bool UDisksVolume::Lock()
{
    m_errorText.clear();
    if (!UnmountFileSystem() || !OpenExclusive())
        return false;
    m_shared.Reset();
    return true;
}

bool UDisksVolume::ReadGeometry(VolumeGeometry& geometry)
{
    m_errorText.clear();
    return ReadBlockGeometry(m_exclusive.Fd(), geometry);
}

bool UDisksVolume::ReadPartitionInfo(PartitionInfo& partition)
{
    m_errorText.clear();
    std::uint32_t sectorSize = 0;
    if (!ReadBlockLength(m_exclusive.Fd(), partition.length, sectorSize))
        return false;
    partition.hiddenSectors = static_cast<std::uint32_t>(m_block.partitionOffset / sectorSize);
    // A whole disk carries no table, like a stick formatted without one.
    partition.styleIsMbr = !m_block.isPartition || m_block.tableType == "dos";
    return true;
}

bool UDisksVolume::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length)
{
    m_errorText.clear();
    m_written = true;
    return m_exclusive.WriteAt(offset, data, length);
}

bool UDisksVolume::SetPartitionType(std::uint8_t type)
{
    m_errorText.clear();
    if (!m_block.isPartition) {
        errno = EINVAL;
        return false;
    }
    return m_service.SetPartitionType(m_block, type) || ServiceFailed();
}

bool UDisksVolume::Dismount()
{
    m_errorText.clear();
    return m_exclusive.Sync();
}

bool UDisksVolume::Unlock()
{
    m_errorText.clear();
    if (!m_exclusive.Close())
        return false;
    m_unmounted = false;
    m_service.MountNewFileSystem(m_device);
    return true;
}

void UDisksVolume::Close()
{
    m_exclusive.Close();
    m_shared.Reset();
    if (!std::exchange(m_unmounted, false))
        return;
    // What was written may have replaced the file system the service knew.
    if (m_written)
        m_service.Rescan(m_block);
    m_service.Mount(m_block);
}

bool UDisksVolume::ServiceFailed()
{
    m_errorText = m_service.ErrorText();
    return false;
}

bool UDisksVolume::UnmountFileSystem()
{
    std::size_t unmounted = 0;
    const bool done = m_service.UnmountEvery(m_device, m_block, unmounted);
    m_unmounted = m_unmounted || unmounted > 0;
    return done || ServiceFailed();
}

bool UDisksVolume::OpenExclusive()
{
    FileDescriptor fd;
    bool unbuffered = true;
    if (!m_service.OpenDevice(m_block, O_EXCL | O_DIRECT, fd)) {
        // Where the device cannot be opened unbuffered it is written through the page cache; a
        // refusal by the owner is final.
        unbuffered = false;
        if (errno == EACCES || !m_service.OpenDevice(m_block, O_EXCL, fd))
            return ServiceFailed();
    }
    if (!IsDevice(fd, m_device, m_diskSequence))
        return false;
    m_exclusive.Adopt(std::move(fd), unbuffered);
    return true;
}
