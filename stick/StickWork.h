#pragma once

#include <atomic>
#include <cstdint>

// What a pass has done to the stick and what its end still has to do there, for the remaining
// time the page shows: the stick, not the network, sets the pace of a download onto a slow one,
// and its end writes a scratch and reads everything back after the last byte has arrived. Written
// by the pass's checks, read by the page, from any thread.
struct StickWork {
    std::atomic<uint64_t> written {0}; // bytes the pass handed to the stick, the scratch included
    std::atomic<uint64_t> read {0};    // bytes it read back, the checks of files found there included
    // Whether the pass reads back what it writes, and how much scratch its end writes then.
    std::atomic<bool> readingBack {true};
    std::atomic<uint64_t> scratchBytes {0};
    // Once the end has begun: what it still has to write and to read.
    std::atomic<bool> ending {false};
    std::atomic<uint64_t> endWritesLeft {0};
    std::atomic<uint64_t> endReadsLeft {0};
};
