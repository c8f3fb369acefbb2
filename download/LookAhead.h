#pragma once

#include "Destination.h"
#include "StickCheck.h"
#include "StickCloser.h"
#include "StickFile.h"
#include "StickIdentity.h"
#include "SuspendGate.h"
#include "UpdateInfo.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class AutoResetEvent;
class HttpClient;

// Fetches the small files just ahead of the download worker over connections of their own, so
// that a map set of thousands of small files does not wait one round trip per file. Each file
// goes into its final path and is digested as it is written; what came of it is kept until the
// worker reaches the entry, which then credits the file as found on disk without reading it.
//
// Taken ahead: file entries of at most kMaxFileSize whose folder exists and that are not on disk,
// never more than kMaxEntriesAhead entries or kMaxBytesAhead bytes past the worker, nor past a
// folder entry the worker has not passed, and only while the destination folder is still the
// pass's (a stick pulled or replaced is not written to). Nothing is reported from here: a file
// that could not be fetched is left to the worker's usual attempt, which meets the same network
// or stick and reports it in list order; after a failure of the stick nothing more is taken until
// the worker has passed the entry. The fetches stand still at the worker's gate and end when this
// object goes.
class LookAhead final {
public:
    static constexpr int kConnections = 4;
    static constexpr uint64_t kMaxFileSize = 1 << 20;
    static constexpr uint32_t kMaxEntriesAhead = 64;
    static constexpr uint64_t kMaxBytesAhead = 8 << 20;

    // A file fetched whole: which file it was written to, where its first byte stands in the
    // pass's stream, how its close went, and whether its digest matched.
    struct Fetched {
        FileIdentity file;
        uint64_t size = 0;
        uint64_t streamStart = 0;
        std::shared_ptr<const StickCloser::Ticket> closed;
        bool digestMatched = false;
    };

    // What the worker finds for an entry it reaches.
    struct Reached {
        enum { NotFetched, Fetched, Stopped } what = NotFetched;
        LookAhead::Fetched file;
    };

    // info, destPath (ending in '/'), gate and check must outlive the object; destination is the
    // folder as the pass found it. What is written counts into the pass's check.
    LookAhead(const UpdateInfo& info, const std::string& destPath, FolderIdentity destination, SuspendGate& gate,
              int connections, uint32_t noDataSeconds, StickCheck& check);
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;
    ~LookAhead();

    // The worker stands at entry index: the window moves up to it. When that entry is being
    // fetched, waits for it, calling keepWaiting now and then; Stopped once keepWaiting said no.
    Reached Reach(uint32_t index, const std::function<bool()>& keepWaiting);

private:
    enum class State { Fetching, Fetched, Failed };
    struct Slot {
        State state = State::Fetching;
        uint64_t size = 0;
        Fetched file;
    };

    // One connection's thread.
    void Fetch(AutoResetEvent& cancel);
    // The next entry to take, under the lock; false when none may be taken now.
    bool TakeNext(uint32_t& index);
    // Fetches the entry into its final path, if it may be; how it went goes into its slot.
    void FetchEntry(uint32_t index, HttpClient& client, StickFile& file, AutoResetEvent& cancel);
    void Settle(uint32_t index, State state, const Fetched& file, bool stickFailed);
    // The entry is the worker's after all: its slot goes; with holdOn, nothing more is taken
    // until the worker has moved on.
    void GiveBack(uint32_t index, bool holdOn);

    const UpdateInfo& m_info;
    const std::string& m_destPath;
    const FolderIdentity m_destination;
    SuspendGate& m_gate;
    uint32_t m_noDataSeconds;
    StickCheck& m_check;

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    uint32_t m_workerAt = 0;
    uint32_t m_next = 1;          // the first entry not yet looked at
    uint64_t m_bytesAhead = 0;    // the sizes of the slots' files
    std::map<uint32_t, Slot> m_slots;
    // Nothing is taken before the worker stands here: a folder ahead is not made yet, or the
    // stick refused a file.
    uint32_t m_holdUntil = 0;
    bool m_stopping = false;
    std::vector<std::unique_ptr<AutoResetEvent>> m_cancels;
    std::vector<std::thread> m_threads;
};
