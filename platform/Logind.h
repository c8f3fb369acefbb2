#pragma once

#include "FileDescriptor.h"

// The login manager (logind) on the system bus: the shutdown the owner may ask for at the end of a
// download, and the lock that keeps the PC awake while it runs. When logind refuses, or is not
// there, nothing happens that the owner would see.
namespace platform {

// Announces the shutdown with the program's wall message and schedules a power-off 30 s from now.
// Applications are not forced closed (logind still honours their inhibitor locks) and the PC does
// not restart. A refused wall message does not hold the shutdown back. True when the shutdown was
// scheduled.
bool ShutdownSystem();

// Holds logind's "sleep:idle" lock in block mode from construction to destruction, so that the PC
// neither suspends nor idles into sleep in the middle of a download.
class SleepInhibitor final {
public:
    SleepInhibitor();

    // False when logind refused the lock or could not be reached.
    bool Held() const { return m_lock.IsOpen(); }

private:
    FileDescriptor m_lock; // logind drops the lock when the last copy of this descriptor closes
};

}  // namespace platform
