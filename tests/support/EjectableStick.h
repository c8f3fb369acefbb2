#pragma once

#include "LoopDevice.h"
#include "TempDir.h"
#include "UDisksMock.h"

#include <memory>
#include <optional>
#include <string>

// A FAT32 image of 64 MiB as mkfs.fat makes it; with marked, as the kernel leaves a stick pulled
// while mounted: the boot sector's flag of a mount that never ended set, and the clean-shutdown
// bit of FAT entry 1 cleared.
void MakeFatImage(const std::string& image, bool marked);

// What fsck.fat -n says of the FAT32 file system at path: 0 clean, 1 something to mend.
int FatCheckExit(const std::string& path);

// A USB stick for the eject at the end of a download, as the mock disk service shows it: its
// volume a FAT32 image on a loop device, shown as the volume whose file system holds folder, so
// that a download into folder ends with the stick's eject. DBUS_SYSTEM_BUS_ADDRESS points at the
// service while the object lives. Needs root and loop devices; Why() says what is missing.
class EjectableStick final {
public:
    // quirks: how the service and the drive behave; its device and shown number are filled in.
    EjectableStick(const std::string& folder, bool marked, MockStick quirks = {});
    ~EjectableStick();

    bool Ready() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    const UDisksMock& Service() const { return *m_service; }
    // fsck.fat -n of the stick's file system.
    int CheckExit() const { return FatCheckExit(m_image); }

private:
    TempDir m_dir;
    std::string m_image;
    std::unique_ptr<LoopDevice> m_loop;
    std::unique_ptr<UDisksMock> m_service;
    std::optional<ScopedEnv> m_systemBus;
    std::string m_why;
};
