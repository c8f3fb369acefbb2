#include "LookAhead.h"

#include "AutoResetEvent.h"
#include "Files.h"
#include "HttpClient.h"
#include "IntegrityCheck.h"
#include "Md5Digest.h"
#include "ServiceRequests.h"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>

namespace {

// How often a worker waiting for a file fetched ahead looks at its gate and its cancel event.
constexpr auto kWaitStep = std::chrono::milliseconds(50);

}  // namespace

LookAhead::LookAhead(const UpdateInfo& info, const std::string& destPath, SuspendGate& gate, int connections,
                     uint32_t noDataSeconds)
    : m_info(info), m_destPath(destPath), m_gate(gate), m_noDataSeconds(noDataSeconds)
{
    for (int i = 0; i < connections; ++i) {
        m_cancels.push_back(std::make_unique<AutoResetEvent>());
        m_threads.emplace_back([this, &cancel = *m_cancels.back()] { Fetch(cancel); });
    }
}

LookAhead::~LookAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& cancel : m_cancels)
        cancel->Set();
    for (auto& thread : m_threads)
        thread.join();
}

LookAhead::Reached LookAhead::Reach(uint32_t index, const std::function<bool()>& keepWaiting)
{
    std::unique_lock lock(m_mutex);
    m_workerAt = index;
    m_next = std::max(m_next, index + 1);
    m_changed.notify_all();
    const auto slot = m_slots.find(index);
    if (slot == m_slots.end())
        return {};
    while (slot->second.state == State::Fetching) {
        lock.unlock();
        if (!keepWaiting())
            return {Reached::Stopped, {}};
        lock.lock();
        m_changed.wait_for(lock, kWaitStep, [&] { return slot->second.state != State::Fetching; });
    }
    Reached reached;
    if (slot->second.state == State::Fetched)
        reached = {Reached::Fetched, slot->second.file};
    m_bytesAhead -= slot->second.size;
    m_slots.erase(slot);
    m_changed.notify_all();
    return reached;
}

void LookAhead::Fetch(AutoResetEvent& cancel)
{
    // One client for all of this connection's files, so its connection serves file after file.
    HttpClient client;
    client.m_noDataSeconds = m_noDataSeconds;
    for (;;) {
        uint32_t index = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || TakeNext(index); });
            if (m_stopping)
                return;
        }
        FetchEntry(index, client, cancel);
    }
}

bool LookAhead::TakeNext(uint32_t& index)
{
    if (m_workerAt < m_holdUntil)
        return false;
    for (; m_next < m_info.FileCount && m_next - m_workerAt <= kMaxEntriesAhead; ++m_next) {
        const ManifestEntry& entry = m_info.list[m_next];
        // Nothing is taken past a folder until the worker has made it: should that fail, the
        // worker ends there, and what comes after it in the list stays untouched.
        if (entry.isFolder) {
            m_holdUntil = m_next + 1;
            return false;
        }
        const auto size = static_cast<uint32_t>(entry.size);
        if (size > kMaxFileSize)
            continue;
        if (m_bytesAhead + size > kMaxBytesAhead)
            return false;
        const std::string localPath = EntryLocalPath(m_destPath, entry);
        struct stat found {};
        // A file on disk is the worker's to check.
        if (::stat(localPath.c_str(), &found) == 0)
            continue;
        // A folder that is not there (the manifest did not list it, or it went) is the worker's
        // business: looked at again once it has moved on.
        if (::stat(platform::ParentFolder(localPath).c_str(), &found) != 0 || !S_ISDIR(found.st_mode)) {
            m_holdUntil = m_workerAt + 1;
            return false;
        }
        index = m_next++;
        m_slots[index].size = size;
        m_bytesAhead += size;
        return true;
    }
    return false;
}

void LookAhead::FetchEntry(uint32_t index, HttpClient& client, AutoResetEvent& cancel)
{
    const ManifestEntry& entry = m_info.list[index];
    const std::string localPath = EntryLocalPath(m_destPath, entry);
    // Counted at the gate while the fetch lasts, so that a pause is known to have taken hold
    // only once this connection stands still too.
    m_gate.Join();
    struct Joined {
        SuspendGate& gate;
        ~Joined() { gate.Leave(); }
    } joined {m_gate};
    // A paused owner holds the next request too, not only the bytes of one under way.
    m_gate.Pass();
    Md5Digest digest;
    ProgressTarget target;
    target.cancelEvent = &cancel;
    target.gate = &m_gate;
    target.expectedSize = static_cast<uint32_t>(entry.size);
    target.writtenDigest = &digest;
    const int32_t result =
        client.DownloadFile(ServiceRequests::MapFileUrl(m_info.VehicleInfo, entry.path), localPath, 0, &target);
    struct stat written {};
    if (result == 0 && ::stat(localPath.c_str(), &written) == 0) {
        digest.Final();
        Settle(index, State::Fetched,
               {written.st_dev, written.st_ino, static_cast<uint64_t>(written.st_size),
                DigestMatchesEntry(digest.Hex(), entry)},
               false);
        return;
    }
    Settle(index, State::Failed, {}, client.LocalError() != 0);
}

void LookAhead::Settle(uint32_t index, State state, const Fetched& file, bool stickFailed)
{
    {
        const std::lock_guard lock(m_mutex);
        Slot& slot = m_slots[index];
        slot.state = state;
        slot.file = file;
        if (stickFailed)
            m_holdUntil = std::max(m_holdUntil, index + 1);
    }
    m_changed.notify_all();
}
