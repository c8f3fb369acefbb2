#pragma once

#include "LoopDevice.h"
#include "TempDir.h"
#include "TestSticks.h"

#include <memory>
#include <string>

// A stick with a real file system and its own page cache: ext4 on a loop device whose image lies
// on a FaultyStick, its flash. A fault set on the flash ("rot-at", "limbo-after") strikes below
// ext4's cache, as a real stick's flash does, and only a read past that cache sees it.
//
// ext4 has no journal and the stick is synced before the constructor returns, so the write stream
// after a command holds nothing but what the test writes. fdatasync writes a file's data before
// its metadata: the first file written and synced after "rot-at N" holds the rotten byte when N
// is below its size.
class LoopStick final {
public:
    explicit LoopStick(unsigned long long sizeBytes);
    LoopStick(const LoopStick&) = delete;
    LoopStick& operator=(const LoopStick&) = delete;
    ~LoopStick();

    static std::string SkipReason();

    const std::string& Problem() const { return m_problem; }
    // Where the ext4 file system is mounted; it holds lost+found.
    const std::string& Path() const { return m_mountPoint; }
    // The loop device ext4 lies on: "/dev/loop3".
    std::string Device() const;
    // ext4 meets a fault of its own, as after an I/O error in its metadata: mounted with
    // errors=remount-ro, as the desktop mounts a stick, it turns read-only. False when it cannot.
    bool MeetFault() const;

    // The layer below ext4, for its commands and what it tells. Its "rotten" line names the image,
    // "/stick.img", with the offset into the image, which is the offset on the device.
    const FaultyStick& Flash() const { return m_flash; }

private:
    FaultyStick m_flash;
    std::unique_ptr<LoopDevice> m_device;
    TempDir m_parent;
    std::string m_mountPoint;
    bool m_mounted = false;
    std::string m_problem;
};
