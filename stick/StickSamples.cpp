/*
 * Chooses sample blocks at places spread over the set's files, laid end to end in list order, and
 * keeps the digest of each block as its bytes pass by. A Cursor follows one file: Begin sets its
 * place, Feed must then get the bytes in order without gaps, and finished blocks go to Keep. The
 * kept samples are shared under m_mutex, while the seed and the file layout are set in the
 * constructor and read without it.
 */
#include "StickSamples.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// A well-mixed number for each window, from the pass's seed: the places need no table and no lock.
uint64_t Mix(uint64_t value)
{
    // SplitMix64's mixing steps; each can be undone, so different windows never mix to the same
    // number under one seed.
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

uint64_t RandomSeed()
{
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}

}  // namespace

StickSamples::StickSamples(const UpdateInfo& info) : m_seed(RandomSeed())
{
    const uint32_t count = info.list ? info.FileCount : 0;
    m_starts.reserve(count);
    m_sizes.reserve(count);
    uint64_t place = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A folder takes no room but still gets its slot, so that an entry's number indexes both
        // tables directly.
        const uint32_t size = info.list[i].isFolder ? 0 : static_cast<uint32_t>(info.list[i].size);
        m_starts.push_back(place);
        m_sizes.push_back(size);
        place += size;
    }
}

uint64_t StickSamples::WindowPlace(uint64_t window) const
{
    // The remainder stays below kSpacing - kBlockBytes, so a block ends inside its own window and
    // blocks of neighbouring windows cannot overlap.
    return window * kSpacing + Mix(m_seed ^ window) % (kSpacing - kBlockBytes);
}

std::optional<uint64_t> StickSamples::NextStart(uint64_t from, uint64_t to) const
{
    std::optional<uint64_t> first;
    if (from < kHeadBytes) {
        // Rounded up to the next multiple: with a spacing of 100, 101 gives 200, and 200 stays
        // 200.
        const uint64_t head = (from + kHeadSpacing - 1) / kHeadSpacing * kHeadSpacing;
        if (head < kHeadBytes && head < to)
            first = head;
    }
    // A window's block within the head would overlap the head's own.
    for (uint64_t window = from / kSpacing; window * kSpacing < to; ++window) {
        // The first window may have its place before from, so the search goes on; places rise with
        // the windows, so the first that fits is the nearest.
        const uint64_t place = WindowPlace(window);
        if (place >= from && place < to && place >= kHeadBytes) {
            first = std::min(first.value_or(place), place);
            break;
        }
    }
    return first;
}

void StickSamples::Cursor::Begin(StickSamples* samples, uint32_t entry, uint64_t offset, uint64_t age)
{
    End();
    // With no samples or an entry outside the set, the cursor stays idle and Feed ignores its
    // bytes.
    m_samples = samples && entry < samples->m_starts.size() ? samples : nullptr;
    if (!m_samples)
        return;
    m_entry = entry;
    m_fileStart = m_samples->m_starts[entry];
    m_fileEnd = m_fileStart + m_samples->m_sizes[entry];
    m_place = m_fileStart + offset;
    m_age = age;
}

void StickSamples::Cursor::Feed(const char* data, size_t count)
{
    if (!m_samples)
        return;
    size_t at = 0;
    while (at < count && m_place < m_fileEnd) {
        if (!m_inBlock) {
            const uint64_t to = std::min<uint64_t>(m_place + (count - at), m_fileEnd);
            const std::optional<uint64_t> next = m_samples->NextStart(m_place, to);
            if (!next) {
                // No block starts in these bytes; the place still moves on, so that the next call
                // continues where they end.
                m_place = to;
                return;
            }
            at += static_cast<size_t>(*next - m_place);
            m_place = *next;
            m_inBlock = true;
            m_block = {};
            m_block.entry = m_entry;
            m_block.offset = m_place - m_fileStart;
            // A block never runs into the next file: one that starts 10 bytes before the end is 10
            // bytes long.
            m_block.length = static_cast<uint32_t>(std::min<uint64_t>(kBlockBytes, m_fileEnd - m_place));
            m_block.age = m_age;
            m_digest.Reset();
        }
        // A block may span several calls: m_inBlock, m_block and m_digest carry it over until its
        // last byte has come.
        const uint64_t blockEnd = m_fileStart + m_block.offset + m_block.length;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(count - at, blockEnd - m_place));
        m_digest.Update(data + at, take);
        at += take;
        m_place += take;
        if (m_place == blockEnd) {
            m_inBlock = false;
            m_digest.Final();
            std::memcpy(m_block.digest.data(), m_digest.Hex(), 32);
            m_samples->Keep(m_block);
        }
    }
}

void StickSamples::Cursor::End()
{
    // A block still under way is dropped, since its digest does not cover its full length.
    m_inBlock = false;
    m_samples = nullptr;
}

void StickSamples::Keep(const Sample& sample)
{
    const std::lock_guard lock(m_mutex);
    const auto same = std::find_if(m_samples.begin(), m_samples.end(), [&sample](const Sample& kept) {
        return kept.entry == sample.entry && kept.offset == sample.offset;
    });
    // A place digested again, as when a part already there is read back, replaces its older
    // sample, so no block is counted twice.
    if (same != m_samples.end())
        *same = sample;
    else
        m_samples.push_back(sample);
}

void StickSamples::Forget(uint32_t entry)
{
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_samples, [entry](const Sample& sample) { return sample.entry == entry; });
}

uint64_t StickSamples::Bytes() const
{
    const std::lock_guard lock(m_mutex);
    uint64_t bytes = 0;
    for (const Sample& sample : m_samples)
        bytes += sample.length;
    return bytes;
}

std::vector<StickSamples::Sample> StickSamples::OldestFirst() const
{
    std::vector<Sample> samples;
    {
        const std::lock_guard lock(m_mutex);
        // Copied under the lock and sorted outside it, so writers wait only for the copy.
        samples = m_samples;
    }
    std::sort(samples.begin(), samples.end(), [this](const Sample& a, const Sample& b) {
        // Blocks from one Begin share an age, so their place in the set decides; those of a part
        // read back begin with age 0 and come first.
        if (a.age != b.age)
            return a.age < b.age;
        return m_starts[a.entry] + a.offset < m_starts[b.entry] + b.offset;
    });
    return samples;
}
