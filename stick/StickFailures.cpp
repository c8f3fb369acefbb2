#include "StickFailures.h"

#include "BlockDeviceFacts.h"
#include "RoomCount.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace {

std::optional<uint64_t> FreeRoom(const std::string& folder)
{
    struct statvfs facts {};
    if (::statvfs(folder.c_str(), &facts) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize;
}

// Whether the block device is read-only itself, as a write-protected stick's is. Without a block
// device (FUSE, tmpfs) nothing is known.
std::optional<bool> DeviceReadOnly(dev_t device)
{
    if (major(device) == 0)
        return std::nullopt;
    std::FILE* file = std::fopen((SysfsBlockNode(device) + "/ro").c_str(), "re");
    if (!file)
        return std::nullopt;
    const int flag = std::fgetc(file);
    std::fclose(file);
    if (flag != '0' && flag != '1')
        return std::nullopt;
    return flag == '1';
}

// Whether the device is a disk of the PC's own: others may fill its room beside the download, so
// its room says nothing of what the download wrote. Told by where the kernel found it, not by its
// removable flag (most sticks say they are fixed): a stick or card sits on USB or on a card
// reader; an image (loop, nbd) stands for one; a file system of no block device (FUSE, tmpfs) is
// taken for a stick's. Device-mapper devices carry the PC's own encrypted or pooled disks.
bool OnInternalDisk(dev_t device)
{
    if (major(device) == 0)
        return false;
    const std::string where = SysfsBlockPlace(device);
    if (where.empty())
        return false;
    for (const std::string_view stick : {"/usb", "/mmc", "/memstick"})
        if (where.find(stick) != std::string::npos)
            return false;
    return where.find("/virtual/") == std::string::npos || where.find("/block/dm-") != std::string::npos;
}

}  // namespace

StickFailures::StickFailures(const std::string& folder, std::optional<FolderIdentity> was, const WriteStream& stream)
    : m_folder(folder), m_was(was), m_stream(stream), m_streamAtStart(stream.Bytes())
{
    struct statvfs facts {};
    if ((!was || !OnInternalDisk(was->device)) && ::statvfs(folder.c_str(), &facts) == 0) {
        m_roomAtStart = static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize;
        m_cluster = facts.f_frsize != 0 ? facts.f_frsize : m_cluster;
    }
}

uint64_t StickFailures::Taken() const
{
    return m_stream.Bytes() - m_streamAtStart + (m_made.load() + 1) * m_cluster;
}

uint64_t StickFailures::Slack() const
{
    return std::max(kRoomSlack, m_roomAtStart.value_or(0) / kRoomSlackShare);
}

bool StickFailures::CannotBeFull() const
{
    return m_roomAtStart && *m_roomAtStart > Taken() + Slack();
}

bool StickFailures::RoomCollapsed() const
{
    if (!CannotBeFull())
        return false;
    const std::optional<uint64_t> room = FreeRoom(m_folder);
    return room && *room + Taken() + Slack() < *m_roomAtStart;
}

LocalFailure StickFailures::Judge(int error, const std::string& path, const std::function<bool()>& keepWaiting)
{
    const LocalFailure failure = StickFailure(error, m_folder, m_was, keepWaiting);
    if (DeviceError(error) && error != EROFS)
        m_metIoError = true;
    switch (failure) {
    case LocalFailure::NoRoom:
        // Looked at before anything changes the folder: another name may go in once one goes.
        if (FullFatFolder(path))
            return LocalFailure::FolderFull;
        return CannotBeFull() ? LocalFailure::Damaged : failure;
    case LocalFailure::CannotWrite:
        if (error != EROFS || !m_was)
            return failure;
        if (m_metIoError.load())
            return LocalFailure::Damaged;
        // Read-only on a device that can be written: the file system gave up on the stick.
        if (const std::optional<bool> readOnly = DeviceReadOnly(m_was->device))
            return *readOnly ? failure : LocalFailure::Damaged;
        return failure;
    default:
        return failure;
    }
}
