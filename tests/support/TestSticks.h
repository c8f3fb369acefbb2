#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The scratch write at the end of a download, for the tests that are not about it: written, pushed
// to the stick and let go like the program's 256 MiB, without that much going to a disk that every
// test running at the same time shares.
inline constexpr unsigned long long kTestScratchBytes = 4ull << 20;

// USB sticks for tests of the destination's faults, as real file systems mounted on a folder of
// their own. Both need root; SkipReason says when this machine cannot have them, and why.

// Waits up to 30 s for a file system to be mounted on path, as a FUSE stick started in the
// background is a moment later; true once it is.
bool WaitForMount(const std::string& path);

// A stick that fails on command: the fault file system (tests/support/faultfs) passing through to
// a folder, told to fill up, turn read-only, fail with I/O errors, vanish, be pulled out, or lie
// about what it stored.
class FaultyStick final {
public:
    struct Options {
        // The kernel caches writes and hands them over later, as for a real disk, so that a fault
        // can hit the flush rather than the write. It also keeps every byte written in its cache,
        // as for a real disk; without it the kernel caches only the pages that one write filled
        // whole, and reads a file's last partial page from the stick again. With it, a flush of
        // the whole file system (syncfs) after a closed file was unlinked fails with ESTALE, which
        // no kernel file system does: the kernel then writes back the times of a file that the
        // FUSE library has already forgotten. Every download deletes the scratch of its end, so a
        // download that is to complete runs without it.
        bool writebackCache = false;
        // FAT's ways (the file system's --fat): inode numbers made up afresh whenever the kernel
        // forgets a file (DropCaches), and a file unlinked while open visible as .fuse_hidden*
        // until closed.
        bool fatWays = false;
        // What the stick holds: the backing folder is a file system of this size (a tmpfs, which
        // takes whole pages), so that it fills up and tells its room as a stick does; 0: the
        // folder's own.
        unsigned long long sizeBytes = 0;
    };

    FaultyStick();
    explicit FaultyStick(Options options);
    FaultyStick(const FaultyStick&) = delete;
    FaultyStick& operator=(const FaultyStick&) = delete;
    ~FaultyStick();

    static std::string SkipReason();

    // Empty when mounted; otherwise why not.
    const std::string& Problem() const { return m_problem; }
    // Where the stick is mounted, and the folder that holds what was written to it.
    const std::string& Path() const { return m_mountPoint; }
    const std::string& Backing() const { return m_backing.Path(); }

    // "ok", "enospc-after BYTES", "readonly", "eio", "eio-on-write", "gone", "pulled",
    // "slow WRITE_BYTES_PER_SECOND [READ_BYTES_PER_SECOND]", "limbo-after BYTES [CACHE_BYTES]",
    // "rot-at BYTE", "wrap CAPACITY" or "file-limit BYTES"
    // (tests/support/faultfs/FaultFs.cpp tells what each does).
    bool Set(const std::string& command) const;
    // How many writes of file data the stick has failed so far.
    int FailedWrites() const;
    // What the stick tells on the line that starts with key: Status("limbo-bytes") is "4096",
    // Status("rotten") "1048581 /NAVI/MAP.DAT" (the byte's offset in the file, then the file);
    // also "failed-writes", "stream-bytes", "cache-hit-bytes" and "wrapped-bytes". Empty without
    // such a line, or while the stick is out.
    std::string Status(const std::string& key) const;

    // Holds every request to the stick until Thaw: its file system's process stands still at once,
    // where a command would wait its turn behind the requests already queued. Whatever touches
    // the stick meanwhile waits too.
    bool Freeze() const;
    bool Thaw() const;

    // Pulls the stick out by hand: at once it fails everything with EIO but stat and statfs
    // ("pulled"), and unmountAfter later the desktop unmounts it, on a thread of its own, as
    // Unmount does. False when it was not mounted.
    bool PullByHand(std::chrono::milliseconds unmountAfter);
    // Detaches the mount and ends its file system: files still open on it fail from then on, and
    // the mount point is left an empty folder of the file system around it. After PullByHand,
    // does at once what was pending. True once nothing is mounted there.
    bool Unmount();
    // Puts the same stick back in, unmounting it first if need be: a fresh file system over the
    // same backing folder at the same mount point, mode "ok", with everything it held.
    bool PutBack();

    // Pulls this stick and puts an honest, empty one of sizeBytes (a tmpfs) at the same mount
    // point, so the same folder path leads to another device. Files still open on the pulled
    // stick fail from then on. Path() is the new stick; Set and Status no longer reach anything.
    bool ReplaceWithHonestStick(unsigned long long sizeBytes);

    // Has the kernel forget every file it does not hold open, as it does under memory pressure.
    static void DropCaches();

private:
    void Mount();
    void Detach();

    Options m_options;
    bool m_sized = false;
    TempDir m_backing;
    TempDir m_logs;
    TempDir m_parent;
    std::string m_mountPoint;
    ChildProcess m_process;
    std::string m_problem;
    bool m_honest = false;
    // The desktop's unmount of a stick pulled by hand, waiting until its time or told to hurry.
    std::thread m_unmounter;
    std::mutex m_mutex;
    std::condition_variable m_hurry;
    bool m_hurried = false;
};

// A stick that can be pulled and another put in its place: a size-limited tmpfs.
class TmpfsStick final {
public:
    explicit TmpfsStick(unsigned long long sizeBytes);
    TmpfsStick(const TmpfsStick&) = delete;
    TmpfsStick& operator=(const TmpfsStick&) = delete;
    ~TmpfsStick();

    static std::string SkipReason();

    const std::string& Problem() const { return m_problem; }
    const std::string& Path() const { return m_mountPoint; }

    // Detaches the file system as a pulled stick is (files still open keep writing to it);
    // its mount point stays behind as an empty folder.
    bool Pull();
    // A new, empty stick at the same place.
    bool PutIn();

private:
    unsigned long long m_size;
    TempDir m_parent;
    std::string m_mountPoint;
    bool m_mounted = false;
    std::string m_problem;
};
