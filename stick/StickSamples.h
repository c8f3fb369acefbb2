#pragma once

#include "Md5Digest.h"
#include "UpdateInfo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// Blocks of the map set, digested as the stick was given them or as it gave them back, to be read
// once more at the very end of a pass. A counterfeit stick whose flash wraps around stores later
// data over its oldest, which no read soon after each write can see; and the oldest data on the
// stick may be an earlier pass's or an earlier run's, found there or resumed rather than written.
//
// The places lie in the set's own order (its files one after another, as the manifest lists
// them), fixed for the pass: the set's first kHeadBytes at every kHeadSpacing, and one block at a
// random place in every kSpacing; a block never spans two files. Whoever has a file's bytes in
// hand, writing them or reading them from the stick, digests the sample blocks among them, so that
// files found on the stick and the held parts of resumed files are covered like files written. A
// set of 32 GiB keeps about five hundred samples, some 20 KiB.
class StickSamples final {
public:
    static constexpr uint64_t kSpacing = 64ull << 20;
    static constexpr uint32_t kBlockBytes = 64u << 10;
    static constexpr uint64_t kHeadBytes = 4ull << 20;
    static constexpr uint64_t kHeadSpacing = 256ull << 10;

    // A block of an entry's file as it was written or read.
    struct Sample {
        uint32_t entry = 0;
        uint32_t length = 0;
        uint64_t offset = 0; // in the file
        // When the stick got it: 0 for what was on the stick before the pass wrote anything,
        // otherwise one more than the pass's stream place of the writes it came with.
        uint64_t age = 0;
        std::array<char, 33> digest {}; // MD5 of the block, 32 lower-case hex digits
    };

    explicit StickSamples(const UpdateInfo& info);
    StickSamples(const StickSamples&) = delete;
    StickSamples& operator=(const StickSamples&) = delete;

    // Takes one file's bytes in order, as they are written or read, and keeps the sample blocks
    // among them. One thread's own.
    class Cursor final {
    public:
        Cursor() = default;
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;

        // The bytes of entry's file from offset on come next, to samples when given (none: the
        // cursor takes nothing). A block begun before offset is not taken.
        void Begin(StickSamples* samples, uint32_t entry, uint64_t offset, uint64_t age);
        void Feed(const char* data, size_t count);
        // No more bytes come: a block cut short by anything but the file's end is not kept.
        void End();

    private:
        StickSamples* m_samples = nullptr;
        uint32_t m_entry = 0;
        uint64_t m_place = 0; // in the set, of the next byte
        uint64_t m_fileEnd = 0;
        uint64_t m_fileStart = 0;
        uint64_t m_age = 0;
        bool m_inBlock = false;
        Sample m_block;
        Md5Digest m_digest;
    };

    // The entry's file is written anew or deleted: nothing kept of it holds any more.
    void Forget(uint32_t entry);
    // Every sample, those the stick has held longest first.
    std::vector<Sample> OldestFirst() const;
    // The bytes of every sample together: what reading them all again takes.
    uint64_t Bytes() const;

private:
    void Keep(const Sample& sample);
    // The first sample block that begins within [from, to) of the set.
    std::optional<uint64_t> NextStart(uint64_t from, uint64_t to) const;
    // Where the sample block of window w begins.
    uint64_t WindowPlace(uint64_t window) const;

    const uint64_t m_seed;
    // Where each entry's file begins in the set, and how long it is.
    std::vector<uint64_t> m_starts;
    std::vector<uint32_t> m_sizes;

    mutable std::mutex m_mutex; // guards m_samples
    std::vector<Sample> m_samples;
};
