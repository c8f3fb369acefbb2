/*
 * Takes down what identifies a folder or a file on the stick and later tests whether a path still
 * leads to the same one. IdentityOf pins a folder and StillFolder compares against that pin;
 * FileIdentity::Of and At do the same for a written file. An inode of 0 means there is none to
 * compare, which KeepsInodeNumbers decides from the file system's type. A path that cannot be
 * looked up counts as no match.
 */
#include "StickIdentity.h"

#include "BlockDeviceFacts.h"
#include "FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The id of a mount that is never given to another (Linux 6.8); older kernels tell the plain one.
constexpr unsigned kStatxMountIdUnique = 0x4000;

constexpr long kXfsMagic = 0x58465342;
constexpr long kF2fsMagic = 0xF2F52010;
constexpr long kZfsMagic = 0x2fc12fc1;

}  // namespace

bool KeepsInodeNumbers(int fd)
{
    struct statfs facts {};
    if (::fstatfs(fd, &facts) != 0)
        return false;
    // The disks' own file systems number their files on the disk; everything else may not.
    switch (static_cast<long>(facts.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case kXfsMagic:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case kF2fsMagic:
    case kZfsMagic:
        return true;
    default:
        return false;
    }
}

std::optional<FolderIdentity> IdentityOf(const std::string& path)
{
    // Everything below is asked of this one descriptor, so the facts belong to one folder even if
    // the path is remounted between the calls.
    const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statx found {};
    if (!folder.IsOpen()
        || ::statx(folder.Get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_MNT_ID | kStatxMountIdUnique, &found)
               != 0)
        return std::nullopt;
    FolderIdentity identity {makedev(found.stx_dev_major, found.stx_dev_minor),
                             KeepsInodeNumbers(folder.Get()) ? static_cast<ino_t>(found.stx_ino) : 0};
    // The mask tells which fields the kernel filled in; with neither bit set, mount stays 0 and
    // StillFolder falls back on the whole identity.
    if ((found.stx_mask & (STATX_MNT_ID | kStatxMountIdUnique)) != 0)
        identity.mount = found.stx_mnt_id;
    uint32_t serial = 0;
    struct statfs facts {};
    // Only FAT answers this request; elsewhere the two halves of f_fsid are joined. They are
    // signed, so each goes through uint32_t first: a low half of -1 would otherwise spread its
    // sign over the high half.
    if (::ioctl(folder.Get(), FAT_IOCTL_GET_VOLUME_ID, &serial) == 0)
        identity.volume = serial;
    else if (::fstatfs(folder.Get(), &facts) == 0)
        identity.volume = (static_cast<uint64_t>(static_cast<uint32_t>(facts.f_fsid.__val[0])) << 32)
                          | static_cast<uint32_t>(facts.f_fsid.__val[1]);
    return identity;
}

bool StillFolder(const std::string& path, const FolderIdentity& was)
{
    // A folder that cannot be opened gives nullopt, which never equals was.
    if (was.mount == 0)
        return IdentityOf(path) == was;
    struct statx found {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_MNT_ID | kStatxMountIdUnique, &found) != 0
        || (found.stx_mask & (STATX_MNT_ID | kStatxMountIdUnique)) == 0)
        return false;
    return makedev(found.stx_dev_major, found.stx_dev_minor) == was.device && found.stx_mnt_id == was.mount
           && (was.inode == 0 || static_cast<ino_t>(found.stx_ino) == was.inode);
}

FileIdentity FileIdentity::Of(int fd, std::optional<bool> keepsInodes)
{
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return {};
    // Asked of the file system only where the caller does not know it already.
    const bool inodes = keepsInodes ? *keepsInodes : KeepsInodeNumbers(fd);
    return {opened.st_dev, inodes ? opened.st_ino : 0};
}

bool FileIdentity::At(const std::string& path) const
{
    struct stat found {};
    if (::stat(path.c_str(), &found) != 0)
        return false;
    // Without an inode, whatever file now lies at the path on the same device passes.
    return found.st_dev == device && (inode == 0 || found.st_ino == inode);
}

bool BlockDeviceGone(dev_t device)
{
    if (major(device) == 0)
        return false;
    struct stat found {};
    // Only ENOENT means gone; another error of stat says nothing about the device.
    return ::stat(SysfsBlockNode(device).c_str(), &found) != 0 && errno == ENOENT;
}
