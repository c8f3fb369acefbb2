#pragma once

#include "StickWork.h"

#include <atomic>
#include <cstdint>

// The bytes a pass writes to the stick, by every writer of the pass (the worker, the look-ahead's
// connections, the scratch), in the order they were written, and how far of them the stick's file
// system has been flushed to the device. Where a byte stands in this stream tells when it may be
// read back (StickCheck's rule: only once enough later data is on the device to have pushed it
// out of the stick's own cache).
class WriteStream final {
public:
    WriteStream() = default;
    WriteStream(const WriteStream&) = delete;
    WriteStream& operator=(const WriteStream&) = delete;

    // What is counted here is also counted as written into work, when given; set before the
    // first byte.
    void AlsoCountInto(StickWork* work) { m_work = work; }

    // Counts count more bytes handed to the file system; where the first of them stands.
    uint64_t Count(uint64_t count)
    {
        if (m_work)
            m_work->written += count;
        return m_bytes.fetch_add(count);
    }
    uint64_t Bytes() const { return m_bytes.load(); }

    // Every byte before place is on the device: a flush that began once they were counted ended
    // well.
    void OnDeviceUpTo(uint64_t place);
    uint64_t OnDevice() const { return m_onDevice.load(); }

private:
    StickWork* m_work = nullptr;
    std::atomic<uint64_t> m_bytes {0};
    std::atomic<uint64_t> m_onDevice {0};
};
