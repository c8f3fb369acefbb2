#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <string>

// USB sticks for tests of the destination's faults, as real file systems mounted on a folder of
// their own. Both need root; SkipReason says when this machine cannot have them, and why.

// A stick that fails on command: the fault file system (tests/support/faultfs) passing through to
// a folder, told to fill up, turn read-only, fail with I/O errors or vanish.
class FaultyStick final {
public:
    // writebackCache: the kernel caches writes and hands them over later, as for a real disk, so
    // that a fault can hit the flush rather than the write.
    explicit FaultyStick(bool writebackCache = false);
    FaultyStick(const FaultyStick&) = delete;
    FaultyStick& operator=(const FaultyStick&) = delete;
    ~FaultyStick();

    static std::string SkipReason();

    // Empty when mounted; otherwise why not.
    const std::string& Problem() const { return m_problem; }
    // Where the stick is mounted, and the folder that holds what was written to it.
    const std::string& Path() const { return m_mountPoint; }
    const std::string& Backing() const { return m_backing.Path(); }

    // "ok", "enospc-after BYTES", "readonly", "eio", "eio-on-write" or "gone".
    bool Set(const std::string& command) const;
    // How many writes of file data the stick has failed so far.
    int FailedWrites() const;

private:
    TempDir m_backing;
    TempDir m_logs;
    TempDir m_parent;
    std::string m_mountPoint;
    ChildProcess m_process;
    std::string m_problem;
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
