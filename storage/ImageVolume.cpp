/*
 * Lets an image file take the part of a drive behind the Volume interface. Open must come first,
 * because locking, sizing and writing all go through the descriptor in m_file.
 */
#include "ImageVolume.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

ImageVolume::ImageVolume(std::string path, std::uint32_t bytesPerSector)
    : m_path(std::move(path)), m_bytesPerSector(bytesPerSector)
{
}

bool ImageVolume::Open()
{
    if (!m_file.Open(m_path, O_RDWR | O_CLOEXEC, true))
        return false;
    struct stat st {};
    if (::fstat(m_file.Fd(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        // fstat succeeded, so errno has to be set here for the caller to have a reason.
        errno = EINVAL;
        return false;
    }
    return true;
}

bool ImageVolume::Lock()
{
    // LOCK_NB makes a second format fail at once instead of waiting.
    return ::flock(m_file.Fd(), LOCK_EX | LOCK_NB) == 0;
}

bool ImageVolume::ReadGeometry(VolumeGeometry& geometry)
{
    geometry = {m_bytesPerSector, 63, 255};
    return true;
}

bool ImageVolume::ReadPartitionInfo(PartitionInfo& partition)
{
    struct stat st {};
    if (::fstat(m_file.Fd(), &st) != 0)
        return false;
    partition = {static_cast<std::uint64_t>(st.st_size), 0, true};
    return true;
}

bool ImageVolume::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length)
{
    return m_file.WriteAt(offset, data, length);
}

bool ImageVolume::SetPartitionType(std::uint8_t)
{
    // Without a partition table there is no type byte to set.
    errno = ENOTTY;
    return false;
}

bool ImageVolume::Dismount()
{
    // There is no mount to undo, so this step only syncs the file.
    return m_file.Sync();
}

bool ImageVolume::Unlock()
{
    return ::flock(m_file.Fd(), LOCK_UN) == 0;
}

void ImageVolume::Close()
{
    m_file.Close();
}
