#pragma once

#include "Destination.h"
#include "WriteStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What a failure of the stick means, judged against what the pass knows of the stick: how much
// room it had when the pass began and how much the pass can have taken since, whether it could be
// written then, and whether it has failed with I/O errors. Its own errno can mislead:
// - A FAT folder holds at most 65,536 entries, and answers ENOSPC once full, whatever room the
//   stick has left: a full folder, not a full stick.
// - A counterfeit that wraps over its own first megabytes overwrites its FATs; the kernel then
//   sees used clusters everywhere and answers ENOSPC on a stick that holds little. Full is what
//   the pass can have filled: room that falls by far more than was written is a damaged stick.
//   Not so on a disk of the PC's own, which others fill beside the download.
// - The desktop mounts FAT with errors=remount-ro, so a stick that fails turns read-only. A file
//   system that is read-only on a block device that is not (the switch of a write-protected stick
//   makes the device itself read-only), or after the pass met I/O errors, is damaged, not
//   write-protected.
class StickFailures final {
public:
    // Room the judgement leaves for what it cannot count exactly (folders growing, the FAT's own
    // rounding), at least, or a share of the room the stick had.
    static constexpr uint64_t kRoomSlack = 32ull << 20;
    static constexpr uint64_t kRoomSlackShare = 64;

    // folder and stream must outlive the object; was is the folder as the pass pinned it.
    StickFailures(const std::string& folder, std::optional<FolderIdentity> was, const WriteStream& stream);
    StickFailures(const StickFailures&) = delete;
    StickFailures& operator=(const StickFailures&) = delete;

    // A file or folder was made on the stick: it takes whole clusters, whatever it holds.
    void Made() { ++m_made; }
    // The failure behind error, met on path, as StickFailure judges it, and then by what the pass
    // knows.
    LocalFailure Judge(int error, const std::string& path, const std::function<bool()>& keepWaiting);
    // Whether the stick reports far less room than the pass can have taken of what it had.
    bool RoomCollapsed() const;
    // Whether the pass cannot have filled the stick, whatever the stick says.
    bool CannotBeFull() const;

private:
    // What the pass can have taken of the room at most.
    uint64_t Taken() const;
    uint64_t Slack() const;

    const std::string& m_folder;
    const std::optional<FolderIdentity> m_was;
    const WriteStream& m_stream;
    const uint64_t m_streamAtStart;
    std::optional<uint64_t> m_roomAtStart;
    uint64_t m_cluster = 4096;
    std::atomic<uint64_t> m_made {0};
    std::atomic<bool> m_metIoError {false};
};
