#pragma once

#include <cstdint>

// Sends what a file has been given on to the device a step at a time, the step before last
// waited for before more is written: a stick slower than whoever writes then holds the writer
// back instead of filling memory, and what was written describes the stick, not memory. A file
// system without a page cache of its own has nothing to push, and is left alone.
class WritebackSteps final {
public:
    // Small enough that the count of bytes written, which the page's speed and remaining time
    // follow, moves at the stick's pace rather than in leaps; large enough that the device gets
    // long writes.
    static constexpr uint64_t kStep = 8ull << 20;

    // A file of whose bytes those before from need no pushing.
    void Start(uint64_t from);
    // The file open as fd now holds end bytes: once a whole step waits, it goes to the device and
    // the one before is waited for. 0, or the errno of the device.
    int Written(int fd, uint64_t end);

    // Whether an errno of sync_file_range or fdatasync means only that the file system has nothing
    // to push or wait for.
    static bool NothingToPush(int error);

private:
    // The device has been asked to take [m_waitFrom, m_pushedUpTo) in two steps, the later of
    // which may still be under way.
    uint64_t m_pushedUpTo = 0;
    uint64_t m_waitFrom = 0;
    bool m_canPush = true;
};
