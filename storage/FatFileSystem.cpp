/*
 * Tries the magic number from statfs first and searches the mount table by device number only when
 * that does not match; a failed system call counts as not FAT.
 */
#include "FatFileSystem.h"

#include "MountTable.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

bool OnFatFileSystem(const std::string& folder)
{
    struct statfs facts {};
    if (::statfs(folder.c_str(), &facts) != 0)
        return false;
    if (facts.f_type == MSDOS_SUPER_MAGIC)
        return true;
    struct stat found {};
    if (::stat(folder.c_str(), &found) != 0)
        return false;
    for (const MountEntry& mount : MountsOf(ReadMountTable(), found.st_dev)) {
        if (mount.fileSystemType == "vfat" || mount.fileSystemType == "msdos" || mount.fileSystemType == "fuse.fusefat")
            return true;
    }
    return false;
}
