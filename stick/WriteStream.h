#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The bytes a pass writes to the stick, by every writer of the pass, in the order they were
// written. Where a byte stands in this stream tells when it may be read back (ReadBack: only once
// enough later data went to the stick to push it out of the stick's own cache).
//
// Blocks of it are also kept as a sample, digested as they are written, to be read again at the
// very end: a counterfeit stick that wraps around stores later data over its oldest, which no read
// soon after each write can see. The sample is the pass's first bytes (where a wrap strikes
// first) and one block at a random place in every kSampleSpacing bytes, so a set of 32 GiB keeps
// about five hundred samples.
class WriteStream final {
public:
    static constexpr uint64_t kSampleSpacing = 64ull << 20;
    static constexpr uint32_t kSampleBytes = 64u << 10;
    // The pass's first bytes are sampled at every kHeadSpacing up to kHeadBytes.
    static constexpr uint64_t kHeadBytes = 4ull << 20;
    static constexpr uint64_t kHeadSpacing = 256ull << 10;

    // A block of a file as it was written.
    struct Sample {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        uint64_t offset = 0;
        uint32_t length = 0;
        std::string digest; // MD5 of the block as written, 32 lower-case hex digits
    };

    WriteStream();
    WriteStream(const WriteStream&) = delete;
    WriteStream& operator=(const WriteStream&) = delete;

    // Counts count more bytes written; where the first of them stands in the stream.
    uint64_t Count(uint64_t count) { return m_bytes.fetch_add(count); }
    uint64_t Bytes() const { return m_bytes.load(); }

    // Where the first sample block that begins within [from, from + count) of the stream begins,
    // relative to from; none when no block begins there.
    std::optional<uint64_t> SampleStart(uint64_t from, uint64_t count) const;

    void Keep(Sample sample);
    // A file written anew from its first byte: what was sampled of it before is gone.
    void Forget(dev_t device, ino_t inode);
    std::vector<Sample> Samples() const;

private:
    // Where the sample block of window w begins.
    uint64_t WindowPlace(uint64_t window) const;

    const uint64_t m_seed;
    std::atomic<uint64_t> m_bytes {0};

    mutable std::mutex m_mutex; // guards m_samples
    std::vector<Sample> m_samples;
};
