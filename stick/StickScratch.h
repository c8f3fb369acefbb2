#pragma once

#include "UpdateInfo.h"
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
// The scratch is a file of its own name in the destination folder, which the pass deletes once
// written. Where the stick is pulled, the pass cancelled or the program closed meanwhile, the next
// pass removes what is left of it before it measures the room: FAT has no files without a name,
// and a file unlinked while still open stays on a FUSE FAT driver as a hidden one, or leaves its
// clusters lost on the kernel's FAT when the stick is pulled.
struct ScratchOutcome {
    uint64_t wanted = 0;  // what was to be written: the bytes asked for, or less where the room is smaller
    uint64_t written = 0; // what was written and reached the device
    int error = 0;        // 0, the errno of the stick, or ECANCELED when everyBlock stopped it
};

// Where the scratch goes in folder: a name that no entry of the manifest has at its top.
std::string ScratchPath(const std::string& folder, const UpdateInfo& info);

// Removes a scratch left at path by an earlier pass: 0 when none is there any more, or the errno.
int RemoveScratch(const std::string& path);

// What a scratch write of bytes into folder's file system can write: bytes, or the free room
// where that is less.
uint64_t ScratchRoom(const std::string& folder, uint64_t bytes);

// Writes up to bytes of scratch data to path, pushes it to the device and deletes it. Every byte
// written is counted into stream, when given. everyBlock is called with each block's size before
// it is written; false stops the write. A stick that fills up before the end is not a failure:
// what fitted was written.
ScratchOutcome WriteScratch(const std::string& path, uint64_t bytes, WriteStream* stream,
                            const std::function<bool(size_t bytes)>& everyBlock);
