#include "LookAhead.h"

#include "AutoResetEvent.h"
#include "Files.h"
#include "HttpClient.h"
#include "IntegrityCheck.h"
#include "ServiceRequests.h"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>

namespace {

// How often a worker waiting for a file fetched ahead looks at its gate and its cancel event.
constexpr auto kWaitStep = std::chrono::milliseconds(50);

}  // namespace

LookAhead::LookAhead(const UpdateInfo& info, const std::string& destPath, FolderIdentity destination,
                     SuspendGate& gate, int connections, uint32_t noDataSeconds, StickCheck& check)
    : m_info(info), m_destPath(destPath), m_destination(destination), m_gate(gate), m_noDataSeconds(noDataSeconds),
      m_check(check)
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
    // The slot is looked up afresh after every wait: a connection may give it back meanwhile.
    for (;;) {
        const auto slot = m_slots.find(index);
        if (slot == m_slots.end())
            return {};
        if (slot->second.state != State::Fetching) {
            Reached reached;
            if (slot->second.state == State::Fetched)
                reached = {Reached::Fetched, slot->second.file};
            m_bytesAhead -= slot->second.size;
            m_slots.erase(slot);
            m_changed.notify_all();
            return reached;
        }
        lock.unlock();
        if (!keepWaiting())
            return {Reached::Stopped, {}};
        lock.lock();
        m_changed.wait_for(lock, kWaitStep);
    }
}

void LookAhead::Fetch(AutoResetEvent& cancel)
{
    // One client for all of this connection's files, so its connection serves file after file.
    HttpClient client;
    client.m_noDataSeconds = m_noDataSeconds;
    StickFile file;
    file.CountInto(m_check.WritersPass());
    for (;;) {
        uint32_t index = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || TakeNext(index); });
            if (m_stopping)
                return;
        }
        FetchEntry(index, client, file, cancel);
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
        // Whether it may be fetched is looked at by the connection, without the lock: a stat of a
        // hung stick must not hold the worker up.
        index = m_next++;
        m_slots[index].size = size;
        m_bytesAhead += size;
        return true;
    }
    return false;
}

void LookAhead::FetchEntry(uint32_t index, HttpClient& client, StickFile& file, AutoResetEvent& cancel)
{
    const ManifestEntry& entry = m_info.list[index];
    const std::string localPath = EntryLocalPath(m_destPath, entry);
    // Counted at the gate while the fetch lasts, so that a pause is known to have taken hold
    // only once this connection stands still too.
    const SuspendGate::Joined joined(m_gate);
    // A paused owner holds the next request too, not only the bytes of one under way.
    m_gate.Pass();
    // A pulled stick may leave its mount point behind, and another may be mounted there: neither
    // is the pass's destination, and nothing goes there.
    if (!StillFolder(m_destPath, m_destination)) {
        Settle(index, State::Failed, {}, true);
        return;
    }
    struct stat found {};
    // A file on disk is the worker's to check.
    if (::stat(localPath.c_str(), &found) == 0) {
        GiveBack(index, false);
        return;
    }
    // A folder that is not there (the manifest did not list it, or it went) is the worker's
    // business too.
    if (::stat(platform::ParentFolder(localPath).c_str(), &found) != 0 || !S_ISDIR(found.st_mode)) {
        GiveBack(index, true);
        return;
    }
    if (file.Open(localPath, 0, index) != 0) {
        Settle(index, State::Failed, {}, true);
        return;
    }
    // The stick may have gone between the look at the folder and the open.
    if (!file.KeptOn(m_destination.device)) {
        Settle(index, State::Failed, {}, true);
        return;
    }
    ProgressTarget target;
    target.cancelEvent = &cancel;
    target.gate = &m_gate;
    target.expectedSize = static_cast<uint32_t>(entry.size);
    const int32_t result = client.DownloadFile(ServiceRequests::MapFileUrl(m_info.VehicleInfo, entry.path), file, &target);
    if (result == 0) {
        Settle(index, State::Fetched,
               {file.Written(), file.Length(), file.StreamStart(), file.Closed(),
                DigestMatchesEntry(file.Digest().c_str(), entry)},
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

void LookAhead::GiveBack(uint32_t index, bool holdOn)
{
    {
        const std::lock_guard lock(m_mutex);
        const auto slot = m_slots.find(index);
        if (slot != m_slots.end()) {
            m_bytesAhead -= slot->second.size;
            m_slots.erase(slot);
        }
        if (holdOn)
            m_holdUntil = std::max(m_holdUntil, m_workerAt + 1);
    }
    m_changed.notify_all();
}
