#pragma once

#include "WriteStream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// A stick may answer reads of what it was given last from a cache of its own, so reading back
// the last files straight after they were written proves nothing about its flash: tools that test
// flash for fake capacity have measured such caches from 3 MB to about 256 MB on counterfeits.
// Writing that much more through the stick pushes its cache out before the last files are read.
//
// The scratch file has no name on the stick while it is written (O_TMPFILE, or a file unlinked
// the moment it is made where the file system has no such thing), so nothing is left of it
// whatever happens meanwhile: pulled, held, cancelled or closed.
struct ScratchOutcome {
    uint64_t wanted = 0;  // what was to be written: the bytes asked for, or less where the room is smaller
    uint64_t written = 0; // what was written and reached the device
    int error = 0;        // 0, the errno of the stick, or ECANCELED when everyBlock stopped it
};

// What a scratch write of bytes into folder's file system can write: bytes, or the free room
// where that is less.
uint64_t ScratchRoom(const std::string& folder, uint64_t bytes);

// Writes up to bytes of scratch data into folder's file system, pushes it to the device and lets
// it go. Every byte written is counted into stream, when given. everyBlock is called with each
// block's size before it is written; false stops the write. A stick that fills up before the end
// is not a failure: what fitted was written.
ScratchOutcome WriteScratch(const std::string& folder, uint64_t bytes, WriteStream* stream,
                            const std::function<bool(size_t bytes)>& everyBlock);
