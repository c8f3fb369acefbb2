#pragma once

#include "UDisksClient.h"

#include <string>
#include <sys/types.h>

// A stick put back after it was pulled in the middle of a write: its FAT may hold half of what
// was written when it went, and it still carries the mark of a file system in use. The desktop
// mounts it as it is, and writing on such a FAT makes the kernel find the FAT's faults one by one
// and turn the file system read-only. So before anything is written to it again it is unmounted
// through the disk service, checked, repaired where the check finds anything to mend, and mounted
// again where the desktop mounts it. Every call lets polkit ask the owner, which it does only
// where the desktop's policy wants a password.
class StickRemount final {
public:
    struct Result {
        bool remounted = false;  // mounted again, mended where it needed it
        bool repaired = false;   // the check found something to mend, and the repair mended it
        std::string mountPoint;  // where the desktop mounted it; empty when it was not
        std::string note;        // the service's words where a step failed
    };

    // Looks up, through the disk service on the system bus, the block device whose file system
    // holds folder, on a removable drive.
    explicit StickRemount(const std::string& folder);

    // There is such a stick, and the disk service to mend it; otherwise Remount does nothing.
    bool Found() const { return m_found; }
    Result Remount();

private:
    UDisksClient m_service;
    dev_t m_device = 0;
    UDisksBlock m_block;
    bool m_found = false;
};
