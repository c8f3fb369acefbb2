#include "WriteStream.h"

#include <algorithm>
#include <random>

namespace {

// A well-mixed number for each window, from the pass's seed: the places need no table and no lock.
uint64_t Mix(uint64_t value)
{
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

WriteStream::WriteStream() : m_seed(RandomSeed())
{
}

uint64_t WriteStream::WindowPlace(uint64_t window) const
{
    return window * kSampleSpacing + Mix(m_seed ^ window) % (kSampleSpacing - kSampleBytes);
}

std::optional<uint64_t> WriteStream::SampleStart(uint64_t from, uint64_t count) const
{
    const uint64_t end = from + count;
    std::optional<uint64_t> first;
    if (from < kHeadBytes) {
        const uint64_t head = (from + kHeadSpacing - 1) / kHeadSpacing * kHeadSpacing;
        if (head < kHeadBytes && head < end)
            first = head;
    }
    for (uint64_t window = from / kSampleSpacing; window * kSampleSpacing < end; ++window) {
        const uint64_t place = WindowPlace(window);
        if (place >= from && place < end) {
            first = std::min(first.value_or(place), place);
            break;
        }
    }
    if (!first)
        return std::nullopt;
    return *first - from;
}

void WriteStream::Keep(Sample sample)
{
    const std::lock_guard lock(m_mutex);
    m_samples.push_back(std::move(sample));
}

void WriteStream::Forget(dev_t device, ino_t inode)
{
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_samples,
                  [device, inode](const Sample& sample) { return sample.device == device && sample.inode == inode; });
}

std::vector<WriteStream::Sample> WriteStream::Samples() const
{
    const std::lock_guard lock(m_mutex);
    return m_samples;
}
