#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

// What tells a stick, a folder on it and a file of it apart, from what its file system keeps.
// FAT and exFAT keep no inode numbers: the kernel makes them up afresh whenever it loads a file
// again (under memory pressure, after a stick is put back), and many FUSE file systems do the
// same. An inode number counts only where the file system keeps it; elsewhere a file is known by
// its path on the stick's mount.

// Whether the file system that holds the open file fd keeps its inode numbers for good.
bool KeepsInodeNumbers(int fd);

// Which folder a path names right now. A stick put in where another was may get the same device
// number, and a FAT root folder has the same inode on every stick; what tells them apart is the
// mount (each mount of a file system has an id of its own, which kernels since 6.8 never give
// out again) and the file system's own serial number, where it has one.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;     // 0 where the file system makes inode numbers up
    uint64_t mount = 0;  // the mount's id; 0 where the system does not tell it
    uint64_t volume = 0; // the FAT volume's serial number, or the file system's id
    bool operator==(const FolderIdentity&) const = default;
};
std::optional<FolderIdentity> IdentityOf(const std::string& path);
// Whether path still names the folder that was, on the same mount: what is looked at before every
// file of a pass, so one statx where the system tells the mount's id (a mount is another once its
// file system went, and the volume cannot change under it), else the whole identity.
bool StillFolder(const std::string& path, const FolderIdentity& was);

// Which file was written, as the stick's file system names it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0; // 0 where the file system makes inode numbers up
    bool operator==(const FileIdentity&) const = default;

    // The file open as fd; keepsInodes as KeepsInodeNumbers says of its file system, when known.
    static FileIdentity Of(int fd, std::optional<bool> keepsInodes = std::nullopt);
    // Whether the file at path may be the one written: on its device, and the same inode where
    // there is one to go by.
    bool At(const std::string& path) const;
};

// Whether the block device that held the file system is gone. A file system without one of its
// own (FUSE, tmpfs) has a device number of major 0 and is never gone by this.
bool BlockDeviceGone(dev_t device);
