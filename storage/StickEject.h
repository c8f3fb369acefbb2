#pragma once

#include "UDisksClient.h"

#include <string>
#include <sys/types.h>

// The desktop's Eject, for the end of a download onto a USB stick. The kernel's FAT driver marks
// the file system as in use when it mounts it and clears the mark only when it unmounts it, so a
// stick pulled while mounted, even with every byte on it, reaches the car marked unclean; and a
// mark that a pull left behind stays through every later mount. So the file system that holds the
// folder is unmounted through the disk service, checked, repaired where the check finds anything
// to mend (the mark included), and its drive powered off where the drive can be. Every call lets
// polkit ask the owner, which it does only where the desktop's policy wants a password.
class StickEject final {
public:
    enum class Outcome {
        Ejected,      // unmounted: the stick may be pulled
        NotRemovable, // the folder is on no removable drive: nothing done
        Busy,         // the service refused the unmount: files are open on the stick
        Failed,       // not unmounted for another reason, or a USB stick without the disk service
    };
    struct Result {
        Outcome outcome = Outcome::NotRemovable;
        bool repaired = false;   // the check found something to mend, and the repair mended it
        bool poweredOff = false;
        // The service's words: why it was not unmounted, or, once it was, what the check, the
        // repair or the power-off refused; empty where nothing failed.
        std::string note;
    };

    // Looks up, through the disk service on the system bus, the block device whose file system
    // holds folder and the drive it is on.
    explicit StickEject(const std::string& folder);

    // There is a removable drive to eject, which takes a moment; otherwise Eject only tells why not.
    bool Found() const { return m_found; }
    Result Eject();

private:
    void Note(const char* step);

    UDisksClient m_service;
    dev_t m_device = 0;
    UDisksBlock m_block;
    bool m_found = false;
    Result m_result;
};
