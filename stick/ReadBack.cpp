#include "ReadBack.h"

#include "IntegrityCheck.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// A large file is read back in steps of this much as its bytes settle, not a block at a time.
constexpr uint64_t kReadStep = 8ull << 20;
// How often a head file waiting for its bytes to settle looks again.
constexpr auto kSettleLook = std::chrono::milliseconds(100);
// How often a head file waiting for its close looks again: closes are quick but for a stick's own
// pace, and thousands of small files may wait in a row.
constexpr auto kCloseLook = std::chrono::milliseconds(5);
// How often a writer waiting for the read-back to catch up looks at its gate and cancel event.
constexpr auto kRoomLook = std::chrono::milliseconds(50);
// How many small files are read ahead of their turn, and what counts as small.
constexpr size_t kReadAheadFiles = 64;
constexpr uint64_t kReadAheadSize = 1ull << 20;

}  // namespace

ReadBack::ReadBack(const UpdateInfo& info, const std::string& destPath, SuspendGate& gate, const WriteStream& stream,
                   StickWork* work)
    : m_info(info), m_destPath(destPath), m_gate(gate), m_stream(stream), m_work(work), m_thread([this] { Run(); })
{
}

ReadBack::~ReadBack()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
    for (const auto& [index, fd] : m_ahead)
        ::close(fd);
}

void ReadBack::Add(Pending pending)
{
    // The head may be read already; whatever went to the stick before it is read after it.
    const size_t first = m_headTaken ? 1 : 0;
    size_t at = m_pending.size();
    while (at > first && m_pending[at - 1].streamStart > pending.streamStart)
        --at;
    m_pending.insert(m_pending.begin() + static_cast<std::ptrdiff_t>(at), std::move(pending));
}

void ReadBack::Begin(uint32_t index, const StickFile& file)
{
    Pending pending;
    pending.index = index;
    pending.identity = file.Written();
    pending.writing = &file;
    pending.streamStart = file.StreamStart();
    {
        const std::lock_guard lock(m_mutex);
        const auto kept = m_kept.find(index);
        if (file.HeldPartRead()) {
            pending.readFrom = file.Offset();
            pending.heldDigest = std::make_shared<const Md5Digest>(file.HeldPartDigest());
            m_bytesRead += file.Offset();
        } else if (kept != m_kept.end() && kept->second.readTo <= file.Offset()
                   && kept->second.identity == pending.identity) {
            // Read in an attempt before: the read goes on from there.
            pending.readFrom = kept->second.readTo;
            pending.heldDigest = kept->second.digest;
        }
        if (kept != m_kept.end())
            m_kept.erase(kept);
        Add(std::move(pending));
    }
    m_changed.notify_all();
}

void ReadBack::Whole(uint32_t index, uint64_t size, std::shared_ptr<const StickCloser::Ticket> closed)
{
    {
        const std::lock_guard lock(m_mutex);
        const auto written = std::find_if(m_pending.rbegin(), m_pending.rend(), [index](const Pending& pending) {
            return pending.index == index && pending.writing != nullptr;
        });
        if (written == m_pending.rend())
            return;
        written->writing = nullptr;
        written->whole = true;
        written->size = std::max(size, written->readFrom);
        written->closed = std::move(closed);
        m_pendingBytes += written->size - written->readFrom;
    }
    m_changed.notify_all();
}

void ReadBack::Abandon(uint32_t index)
{
    {
        const std::lock_guard lock(m_mutex);
        for (Pending& pending : m_pending) {
            if (pending.index == index && pending.writing != nullptr) {
                pending.writing = nullptr;
                pending.abandoned = true;
            }
        }
    }
    m_changed.notify_all();
}

void ReadBack::AddWritten(uint32_t index, FileIdentity identity, uint64_t size, uint64_t streamStart,
                          std::shared_ptr<const StickCloser::Ticket> closed)
{
    Pending pending;
    pending.index = index;
    pending.identity = identity;
    pending.size = size;
    pending.whole = true;
    pending.streamStart = streamStart;
    pending.closed = std::move(closed);
    {
        const std::lock_guard lock(m_mutex);
        m_kept.erase(index);
        m_pendingBytes += size;
        Add(std::move(pending));
    }
    m_changed.notify_all();
}

bool ReadBack::WaitForRoom(const std::function<bool()>& keepWaiting)
{
    std::unique_lock lock(m_mutex);
    while (TooFarBehind()) {
        lock.unlock();
        if (!keepWaiting())
            return false;
        lock.lock();
        m_changed.wait_for(lock, kRoomLook);
    }
    return true;
}

std::vector<ReadBack::Verdict> ReadBack::TakeVerdicts()
{
    std::vector<Verdict> verdicts;
    {
        const std::lock_guard lock(m_mutex);
        verdicts = std::exchange(m_verdicts, {});
    }
    m_changed.notify_all();
    return verdicts;
}

std::vector<uint32_t> ReadBack::Unconfirmed() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<uint32_t> unconfirmed;
    for (const Pending& pending : m_pending)
        if (pending.whole && !pending.abandoned)
            unconfirmed.push_back(pending.index);
    return unconfirmed;
}

void ReadBack::Drain()
{
    {
        const std::lock_guard lock(m_mutex);
        for (Pending& pending : m_pending) {
            m_drainedLeft += pending.drained ? 0 : 1;
            pending.drained = true;
        }
    }
    m_changed.notify_all();
    m_told.notify_all();
}

ReadBack::Standing ReadBack::Stand() const
{
    const std::lock_guard lock(m_mutex);
    return {m_bytesRead.load(), Unread(), Drained()};
}

void ReadBack::WaitForChange(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    m_told.wait_for(lock, wait, [this] { return !m_verdicts.empty() || Drained(); });
}

uint64_t ReadBack::Settled() const
{
    const uint64_t onDevice = m_stream.OnDevice();
    return onDevice > kSettleBytes ? onDevice - kSettleBytes : 0;
}

uint64_t ReadBack::Unread() const
{
    const bool headWhole = !m_pending.empty() && m_pending.front().whole;
    return m_pendingBytes - (headWhole ? m_headRead : 0);
}

bool ReadBack::TooFarBehind() const
{
    if (m_pending.empty())
        return false;
    // The pending files stand in the order of their places in the stream, and only those that
    // begin before the settled place have anything that may be read now.
    const uint64_t settled = Settled();
    const auto settledFiles = std::partition_point(m_pending.begin(), m_pending.end(), [settled](const Pending& pending) {
        return pending.streamStart < settled;
    });
    const uint64_t readUpTo = m_pending.front().streamStart + m_headRead;
    const uint64_t settledUnread = settled > readUpTo ? settled - readUpTo : 0;
    return settledUnread > kMaxBehindBytes || static_cast<size_t>(settledFiles - m_pending.begin()) > kMaxBehindFiles;
}

uint64_t ReadBack::ReadableEnd(const Pending& head) const
{
    const uint64_t written = head.whole ? head.size : head.writing ? head.writing->Length() : head.readFrom;
    if (written <= head.readFrom || (head.drained && head.whole))
        return written;
    const uint64_t settled = Settled();
    const uint64_t end =
        head.readFrom + std::min(written - head.readFrom, settled > head.streamStart ? settled - head.streamStart : 0);
    // A file is read to its end at once, a part of one in whole steps.
    return end == written && head.whole ? end : head.readFrom + (end - head.readFrom) / kReadStep * kReadStep;
}

bool ReadBack::Drained() const
{
    return m_verdicts.empty() && m_drainedLeft == 0;
}

void ReadBack::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_changed.wait(lock);
            continue;
        }
        if (m_pending.front().abandoned) {
            Pop(false, {});
            continue;
        }
        const Pending& front = m_pending.front();
        const uint64_t end = ReadableEnd(front);
        const uint64_t at = m_fd >= 0 ? m_at : front.readFrom;
        const bool toTheEnd = front.whole && end >= front.size;
        if (end <= at && !toTheEnd) {
            m_changed.wait_for(lock, kSettleLook);
            continue;
        }
        // A file is done only once it is closed: under FAT's `flush` the close is what writes its
        // folder entry, and a close that failed says the stick did not take it.
        if (toTheEnd && front.closed) {
            if (!front.closed->Done()) {
                m_changed.wait_for(lock, kCloseLook);
                continue;
            }
            if (const int failed = front.closed->Error()) {
                Pop(true, {front.index, failed});
                continue;
            }
        }
        if (toTheEnd && front.size <= kReadAheadSize)
            ReadAhead(lock);
        const Pending head = m_pending.front();
        m_headTaken = true;
        lock.unlock();
        const int failed = toTheEnd && m_fd >= 0 && m_at >= head.size ? 0 : ReadHead(head, end);
        lock.lock();
        if (failed == ECANCELED || m_stopping)
            continue;
        if (failed != 0) {
            Pop(true, {head.index, failed});
            continue;
        }
        const Pending& now = m_pending.front();
        if (now.whole && !now.abandoned && m_at >= now.size) {
            m_digest.Final();
            const bool exact = DigestMatchesEntry(m_digest.Hex(), m_info.list[now.index]);
            Pop(!exact, {now.index, 0});
        }
    }
}

void ReadBack::ReadAhead(std::unique_lock<std::mutex>& lock)
{
    struct Candidate {
        uint32_t index;
        FileIdentity identity;
        uint64_t size;
    };
    std::vector<Candidate> candidates;
    const size_t last = std::min(m_pending.size(), kReadAheadFiles + 1);
    for (size_t i = 1; i < last; ++i) {
        const Pending& next = m_pending[i];
        const bool readable = next.whole && !next.abandoned && next.readFrom == 0 && next.size <= kReadAheadSize
                              && ReadableEnd(next) >= next.size && (!next.closed || next.closed->Done());
        if (readable && m_ahead.count(next.index) == 0)
            candidates.push_back({next.index, next.identity, next.size});
    }
    if (candidates.empty())
        return;
    lock.unlock();
    for (const Candidate& file : candidates) {
        const int fd = ::open(EntryLocalPath(m_destPath, m_info.list[file.index]).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Whatever is wrong with it is found when its turn comes, in the order of the files.
        if ((file.identity.device != 0 && FileIdentity::Of(fd, file.identity.inode != 0) != file.identity)
            || StickFile::LetGoOfCache(fd, 0, file.size, true) != 0) {
            ::close(fd);
            continue;
        }
        m_ahead[file.index] = fd;
    }
    lock.lock();
}

int ReadBack::ReadHead(const Pending& head, uint64_t end)
{
    if (m_fd < 0) {
        if (const auto ahead = m_ahead.find(head.index); ahead != m_ahead.end() && head.readFrom == 0) {
            m_fd = ahead->second;
            m_ahead.erase(ahead);
            m_letGo = true;
            m_at = 0;
            m_digest.Reset();
        }
    }
    if (m_fd < 0) {
        m_letGo = false;
        m_fd = ::open(EntryLocalPath(m_destPath, m_info.list[head.index]).c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return errno;
        // Another file at the path is not the one written, whatever it holds; an inode number
        // counts where the writer found one that lasts.
        const FileIdentity opened = FileIdentity::Of(m_fd, head.identity.inode != 0);
        if (head.identity.device != 0 && opened != head.identity)
            return ENOENT;
        m_at = head.readFrom;
        if (head.heldDigest)
            m_digest = *head.heldDigest;
        else
            m_digest.Reset();
    }
    // Counted at the gate while it reads, so that a pause is known to hold once this stands too.
    const SuspendGate::Joined joined(m_gate);
    m_gate.Pass();
    const auto read = std::exchange(m_letGo, false) ? StickFile::ReadLetGo : StickFile::ReadFromStick;
    const int failed = read(m_fd, m_at, end, m_digest, [this](size_t bytes) {
        m_gate.Pass();
        // Counted together, so that what the read-back stands at adds up at every moment.
        const std::lock_guard lock(m_mutex);
        m_bytesRead += bytes;
        m_headRead += bytes;
        if (m_work)
            m_work->read += bytes;
        return !m_stopping;
    }, nullptr);
    if (failed == 0)
        m_at = end;
    return failed;
}

void ReadBack::Pop(bool keepVerdict, const Verdict& verdict)
{
    const Pending& head = m_pending.front();
    if (head.whole)
        m_pendingBytes -= head.size - head.readFrom;
    if (head.drained)
        --m_drainedLeft;
    if (keepVerdict)
        m_verdicts.push_back(verdict);
    // The next attempt at an abandoned file goes on from what was read of it.
    if (head.abandoned && (m_fd >= 0 ? m_at : head.readFrom) > 0)
        m_kept[head.index] = m_fd >= 0 ? Kept {head.identity, m_at, std::make_shared<const Md5Digest>(m_digest)}
                                       : Kept {head.identity, head.readFrom, head.heldDigest};
    if (const auto ahead = m_ahead.find(head.index); ahead != m_ahead.end() && head.abandoned) {
        ::close(ahead->second);
        m_ahead.erase(ahead);
    }
    m_pending.pop_front();
    m_headTaken = false;
    if (keepVerdict || Drained())
        m_told.notify_all();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_at = 0;
    m_headRead = 0;
    m_digest.Reset();
    m_changed.notify_all();
}
