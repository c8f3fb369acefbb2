/*
 * Watches over the folder on a removable stick that the download is written to, and turns errno
 * values into failures and Korean texts for the user. A Destination splits its folder into mount
 * point and path below it, so that the folder can be found again when the same volume turns up at
 * another mount point. Pin tells whether the folder really lies on a mounted file system, and
 * StickFailure tells a stick that was pulled from one that fails. SettleDestination flushes the
 * written data and then checks the files against the manifest.
 */
#include "Destination.h"

#include "FatFileSystem.h"
#include "FileDescriptor.h"
#include "Files.h"
#include "MountTable.h"
#include "RoomCount.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

std::optional<dev_t> DeviceOf(const std::string& path)
{
    struct stat found {};
    if (::stat(path.c_str(), &found) != 0)
        return std::nullopt;
    return found.st_dev;
}

// The topmost folder above path (or path itself) on the same file system: where that file
// system is mounted. Empty for the root file system, or when path cannot be resolved.
std::string MountPointOf(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return {};
    std::string mountPoint = resolved;
    const std::optional<dev_t> device = DeviceOf(mountPoint);
    // Climbs while the parent is on the same device: "/media/stick/MAP" becomes "/media/stick" and
    // stops there when "/media" is on another one. A parent that cannot be examined compares
    // unequal and ends the climb too.
    while (device && mountPoint != "/" && DeviceOf(platform::ParentFolder(mountPoint)) == device)
        mountPoint = platform::ParentFolder(mountPoint);
    return mountPoint == "/" ? std::string() : mountPoint;
}

}  // namespace

// Errors that a pulled stick can cause while its mount is still listed; StickFailure gives the
// unmount time to show only for these.
bool DeviceError(int error)
{
    switch (error) {
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESTALE:
    case ENOMEDIUM:
    // FAT and ext4 turn themselves read-only once their device fails them, as a pulled one does.
    case EROFS:
        return true;
    default:
        return false;
    }
}

// Checks for a vanished stick before judging the error, because a pulled stick can fail with
// almost any errno. If the folder is still there and the error points to the device, it looks
// again every 100 ms until kUnmountWait is over or keepWaiting returns false. An empty keepWaiting
// means waiting the full time.
LocalFailure StickFailure(int error, const std::string& folder, const std::optional<FolderIdentity>& was,
                          const std::function<bool()>& keepWaiting)
{
    const auto gone = [&folder, &was] {
        // Without an earlier identity there is nothing to compare with, so the stick counts as
        // gone. A different file system now found under the same path counts as gone as well.
        return !was || BlockDeviceGone(was->device) || IdentityOf(folder) != was;
    };
    if (gone())
        return LocalFailure::Gone;
    if (!DeviceError(error))
        return LocalFailureOf(error);
    const auto until = std::chrono::steady_clock::now() + kUnmountWait;
    while (std::chrono::steady_clock::now() < until && (!keepWaiting || keepWaiting())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (gone())
            return LocalFailure::Gone;
    }
    // The stick stayed, so the error speaks for itself: EIO becomes Damaged, while EROFS falls to
    // the default, CannotWrite.
    return LocalFailureOf(error);
}

LocalFailure LocalFailureOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return LocalFailure::NoRoom;
    case EFBIG:
        return LocalFailure::TooLarge;
    // A missing path is taken as a stick no longer mounted there.
    case ENOENT:
    case ENOTDIR:
        return LocalFailure::Gone;
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESTALE:
    // The file system found itself corrupted.
    case EUCLEAN:
        return LocalFailure::Damaged;
    default:
        return LocalFailure::CannotWrite;
    }
}

const char* LocalFailureStatus(LocalFailure failure)
{
    switch (failure) {
    case LocalFailure::NoRoom:
        return "USB 저장 공간이 부족합니다";
    case LocalFailure::FolderFull:
        return kFullFolderStatus;
    case LocalFailure::CannotWrite:
        return "USB 메모리에 쓸 수 없습니다";
    case LocalFailure::TooLarge:
        return "4GB 이상의 파일을 저장할 수 없습니다";
    case LocalFailure::Damaged:
        return "USB 메모리의 데이터가 손상되었습니다";
    case LocalFailure::Gone:
        break;
    }
    return "USB 메모리가 분리되었습니다";
}

const char* LocalFailureMessage(LocalFailure failure)
{
    switch (failure) {
    case LocalFailure::NoRoom:
        return "USB 메모리의 저장 공간이 부족하여 다운로드를 멈췄습니다.\n"
               "공간을 확보한 후 계속 버튼을 누르면 이어서 받습니다.";
    case LocalFailure::FolderFull:
        return kFullFolderMessage;
    case LocalFailure::CannotWrite:
        return "USB 메모리에 쓸 수 없어 다운로드를 멈췄습니다.\n"
               "쓰기 보호 상태를 확인한 후 계속 버튼을 누르면 이어서 받습니다.";
    case LocalFailure::TooLarge:
        return kTooLargeForFat32Text;
    case LocalFailure::Damaged:
        return "USB 메모리에 저장한 데이터를 다시 읽어 보니 손상되어 있습니다.\n"
               "불량이거나 표시된 용량보다 작은 USB 메모리일 수 있습니다.\n"
               "다른 USB 메모리로 바꾸어 주세요.";
    case LocalFailure::Gone:
        break;
    }
    return "USB 메모리가 분리되었습니다.\n다시 연결하면 이어서 받습니다.";
}

bool TooLargeForDestination(const std::string& folder, const UpdateInfo& info)
{
    // The size is tested first, so the file system is looked up only for a manifest with a file at
    // or above the limit.
    return info.LargestFileSize >= kFat32FileLimit && OnFatFileSystem(folder);
}

// The mount point is computed from the member m_folder, not the moved-from parameter, so m_folder
// must be declared before m_mountPoint.
Destination::Destination(std::string folder) : m_folder(std::move(folder)), m_mountPoint(MountPointOf(m_folder))
{
    char resolved[PATH_MAX];
    if (!m_mountPoint.empty() && ::realpath(m_folder.c_str(), resolved))
        m_inMount = std::string(resolved).substr(m_mountPoint.size());
    if (!m_inMount.empty() && m_inMount.back() != '/')
        m_inMount += '/';
}

bool Destination::Answers() const
{
    DIR* folder = ::opendir(m_folder.c_str());
    if (!folder)
        return false;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero beforehand.
    errno = 0;
    while (::readdir(folder) != nullptr) {
    }
    // Taken before closedir, which may change errno.
    const bool listed = errno == 0;
    ::closedir(folder);
    return listed;
}

void Destination::MoveTo(const std::string& mountPoint)
{
    if (m_mountPoint.empty() || mountPoint.empty())
        return;
    m_mountPoint = mountPoint;
    // With "/MAP/" inside the mount, moving to "/media/stick1" gives "/media/stick1/MAP/".
    // m_inMount itself is kept, so the folder can move again later.
    m_folder = mountPoint + (m_inMount.empty() ? "/" : m_inMount);
}

bool Destination::Follow(uint64_t volume)
{
    if (m_mountPoint.empty() || volume == 0)
        return false;
    for (const std::string& mountPoint : FatMountPoints(ReadMountTable())) {
        // The current mount point is skipped, so true means that the folder has moved.
        if (mountPoint == m_mountPoint)
            continue;
        const std::optional<FolderIdentity> there = IdentityOf(mountPoint);
        if (there && there->volume == volume) {
            MoveTo(mountPoint);
            return true;
        }
    }
    return false;
}

std::optional<FolderIdentity> Destination::Pin() const
{
    // The folder first, then where it lies: a stick unmounted between the two looks at neither.
    const std::optional<FolderIdentity> folder = IdentityOf(m_folder);
    // A folder on the root file system has no mount point to check and is returned as found.
    if (!folder || m_mountPoint.empty())
        return folder;
    const std::optional<FolderIdentity> mounted = IdentityOf(m_mountPoint);
    const std::optional<dev_t> around = DeviceOf(platform::ParentFolder(m_mountPoint));
    // Folder and mount point must agree in device and mount. If the parent of the mount point
    // shares that device, nothing is mounted there and the path is just a leftover folder of the
    // surrounding file system.
    if (!mounted || mounted->device != folder->device || mounted->mount != folder->mount || around == folder->device)
        return std::nullopt;
    return folder;
}

bool Destination::Usable() const
{
    return Pin() && ::access(m_folder.c_str(), W_OK) == 0;
}

int FlushDestination(const std::string& folder)
{
    const FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // syncfs writes out the whole file system that holds the folder, so files need not be synced
    // one by one.
    if (!opened.IsOpen() || ::syncfs(opened.Get()) != 0)
        return errno;
    return 0;
}

int SettleDestination(const std::string& destPath, const UpdateInfo& info)
{
    if (const int failed = FlushDestination(destPath))
        return failed;
    // Stops at the first file that is missing or has the wrong size; folders are not checked.
    for (uint32_t i = 0; info.list && i < info.FileCount; ++i) {
        const ManifestEntry& entry = info.list[i];
        if (entry.isFolder)
            continue;
        struct stat found {};
        if (::stat(EntryLocalPath(destPath, entry).c_str(), &found) != 0)
            return errno;
        // Both sides are cut to 32 unsigned bits: a file of 3,000,000,000 bytes is stored as
        // -1,294,967,296 and still matches. A wrong size is reported like a missing file.
        if (static_cast<uint32_t>(found.st_size) != static_cast<uint32_t>(entry.size))
            return ENOENT;
    }
    return 0;
}
