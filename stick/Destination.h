#pragma once

#include "StickIdentity.h"
#include "UpdateInfo.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

// The folder a download writes into is usually a USB stick, which the owner can fill, lock or
// pull at any moment. What such a failure is, what the owner is told about it, and how to know
// that the stick is back.

// Why the destination refused: the causes the owner can do something about.
enum class LocalFailure {
    NoRoom,      // the stick is full
    FolderFull,  // a folder on it holds all the entries FAT allows, with room left on the stick
    CannotWrite, // write-protected, read-only or not ours to write
    TooLarge,    // a file larger than the stick's file system can hold (4 GiB on FAT32)
    Gone,        // pulled or replaced
    Damaged,     // still there, but failing, or giving back other than it was given
};

// The cause behind the errno of a failed open, write, read, truncate, unlink or flush of the
// destination while the destination folder is still the one chosen; once it is gone or lives on
// another device, every failure is Gone. An errno outside the known ones counts as CannotWrite:
// the download holds and the owner is told, rather than retrying something that will fail the
// same way.
LocalFailure LocalFailureOf(int error);

// Whether the failure ends the pass: what was written before may be lost with a stick that went
// or that does not keep what it is given, so going on starts over from the first entry. The other
// failures hold the pass where it stands until the owner goes on.
inline bool EndsPass(LocalFailure failure)
{
    return failure == LocalFailure::Gone || failure == LocalFailure::Damaged;
}

// A file of 4 GiB or more cannot exist on FAT32, the file system most sticks come with.
inline constexpr uint64_t kFat32FileLimit = uint64_t {4} << 30;
inline constexpr const char* kTooLargeForFat32Text =
    "USB 메모리의 파일 시스템(FAT32)에는 4GB 이상의 파일을 저장할 수 없습니다.";

// True when folder lies on a FAT file system and the manifest holds a file that it cannot store.
bool TooLargeForDestination(const std::string& folder, const UpdateInfo& info);

// The download page's status text and the message shown once when the failure happens.
const char* LocalFailureStatus(LocalFailure failure);
const char* LocalFailureMessage(LocalFailure failure);


// An error that a stick being pulled gives: its device fails every request at once, and the
// desktop unmounts its file system only a moment later. Such an error says nothing yet about
// whether the stick is damaged.
bool DeviceError(int error);

// How long a stick that failed with a DeviceError is watched for the desktop to unmount it.
inline constexpr std::chrono::milliseconds kUnmountWait {3000};

// The failure behind error, met on the stick that holds folder; was is the folder's identity when
// the work began. A stick that is no longer there, or that goes within kUnmountWait after a
// DeviceError (its block device removed, or its file system no longer mounted at folder as it
// was), is Gone; one still there and still failing has the errno's own failure (LocalFailureOf).
// keepWaiting is asked every tenth of a second while watching; once it says no, the errno's own
// failure comes at once.
LocalFailure StickFailure(int error, const std::string& folder, const std::optional<FolderIdentity>& was,
                          const std::function<bool()>& keepWaiting);

// The destination folder as the owner chose it, with the mount point of the file system that
// held it then. After a stick is pulled its mount point may stay behind as an empty folder of
// the file system below; that folder must not be taken for the stick.
class Destination final {
public:
    explicit Destination(std::string folder);

    const std::string& Folder() const { return m_folder; }

    // The folder's identity, provided it lies on a file system mounted where the chosen one was
    // (if that was not the root file system): never the bare folder a stick was mounted on, nor
    // the disk around it. A pass pins the folder so once, and writes nowhere else.
    std::optional<FolderIdentity> Pin() const;
    // Pinned, and it can be written.
    bool Usable() const;
    // The folder's file system answers a request that goes to it, not only what the kernel knows
    // of it: a stick pulled out answers stat until the desktop unmounts it, but not a listing.
    bool Answers() const;

    // The stick is mounted at mountPoint now: the folder is the same folder of it there.
    void MoveTo(const std::string& mountPoint);
    // A stick put back may be mounted elsewhere, where its old place is still taken: a FAT stick
    // is known by its volume's serial number (FolderIdentity::volume) wherever the desktop mounts
    // it, and the folder follows it there. True when it moved.
    bool Follow(uint64_t volume);

private:
    std::string m_folder;
    std::string m_mountPoint; // empty: the folder was on the root file system
    std::string m_inMount;    // the folder below its mount point: "" or "/maps/"
};

// Sends everything written to the file system that holds folder on to its device (syncfs): 0, or
// the errno of the open or the flush.
int FlushDestination(const std::string& folder);

// What must hold before the download may be called complete: everything written is on the
// device (syncfs of the destination's file system succeeded) and every file of the manifest is
// there with its size. 0, or the errno of the failing step (ENOENT for a file that is missing or
// of another size).
int SettleDestination(const std::string& destPath, const UpdateInfo& info);
