#pragma once

#include <string>

namespace platform {

// A per-user lock that one process holds for its whole life, so that a second start of the
// program can tell that another copy runs. The lock is an flock() on a file in
// $XDG_RUNTIME_DIR (or the user's data home when there is none); the kernel drops it when the
// holding process ends, however it ends.
class InstanceLock final {
public:
    enum class Result {
        Acquired,      // this process now holds the lock until it exits
        HeldElsewhere, // another process holds it
        Unavailable,   // no lock file could be opened; the caller goes on without one
    };

    explicit InstanceLock(std::string name);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Tries once, without waiting.
    Result Acquire();

    // The lock file for name under the current environment.
    static std::string LockFilePath(const std::string& name);

private:
    std::string m_name;
    int m_fd = -1;
};

}  // namespace platform
