#pragma once

#include "UpdateInfo.h"

#include <optional>
#include <string>
#include <sys/types.h>

// The folder a download writes into is usually a USB stick, which the owner can fill, lock or
// pull at any moment. What such a failure is, what the owner is told about it, and how to know
// that the stick is back.

// Why the destination refused: the causes the owner can do something about.
enum class LocalFailure {
    NoRoom,      // the stick is full
    CannotWrite, // write-protected, read-only or not ours to write
    Gone,        // pulled, replaced, or failing as a device
};

// The cause behind the errno of a failed open, write, truncate, unlink or flush of the
// destination. An errno outside the known ones counts as CannotWrite: the download holds and the
// owner is told, rather than retrying something that will fail the same way.
LocalFailure LocalFailureOf(int error);

// The download page's status text and the message shown once when the failure happens.
const char* LocalFailureStatus(LocalFailure failure);
const char* LocalFailureMessage(LocalFailure failure);

// Which folder a path names right now: a stick put in where another was has another device.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};
std::optional<FolderIdentity> IdentityOf(const std::string& path);

// The destination folder as the owner chose it, with the mount point of the file system that
// held it then. After a stick is pulled its mount point may stay behind as an empty folder of
// the file system below; that folder must not be taken for the stick.
class Destination final {
public:
    explicit Destination(std::string folder);

    const std::string& Folder() const { return m_folder; }

    // The folder is there, can be written, and lies again on a file system mounted where the
    // chosen one was (if it was not on the root file system).
    bool Usable() const;

private:
    std::string m_folder;
    std::string m_mountPoint; // empty: the folder was on the root file system
};

// What must hold before the download may be called complete: everything written is on the
// device (syncfs of the destination's file system succeeded) and every file of the manifest is
// there with its size. 0, or the errno of the failing step (ENOENT for a file that is missing or
// of another size).
int SettleDestination(const std::string& destPath, const UpdateInfo& info);
