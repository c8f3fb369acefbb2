#pragma once

#include "StickFile.h"
#include "SuspendGate.h"
#include "UpdateInfo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Reads back every file a pass writes, as the stick holds it, on a thread beside the download:
// what a stick says it stored proves nothing until it gives it back. A stick may keep the last
// writes in a cache of its own, so a byte is read back only once kSettleBytes of later data have
// gone to the stick, or once the pass has written everything. The files are read in the order
// they were written, a large one while it is still being written, and each verdict comes back to
// the worker, which fetches a file that came back wrong again.
class ReadBack final {
public:
    static constexpr uint64_t kSettleBytes = 256ull << 20;
    // Further behind than this the worker waits before its next file: the stick cannot take the
    // writes and give back the reads as fast as the network brings them.
    static constexpr uint64_t kMaxBehindBytes = 2 * kSettleBytes;
    static constexpr size_t kMaxBehindFiles = 1 << 16;

    // A file that did not come back as written.
    struct Verdict {
        uint32_t index = 0; // the manifest entry
        int error = 0;      // 0: read whole, and its digest is not the manifest's; else why it could not be read
    };

    // What the read-back has done since Drain.
    struct Standing {
        uint64_t read = 0;  // bytes read back
        uint64_t total = 0; // bytes it had to read, those added since included
        bool idle = false;  // nothing is left to read, and every verdict was taken
    };

    // info, destPath (ending in '/') and gate must outlive the object.
    ReadBack(const UpdateInfo& info, const std::string& destPath, SuspendGate& gate);
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;
    ~ReadBack();

    // Every writer of the pass counts what it writes in here.
    std::atomic<uint64_t>& Stream() { return m_stream; }

    // The worker begins writing entry index through file. Until Whole or Abandon the read-back
    // reads it as far as its bytes have settled; file must not be reopened before either.
    void Begin(uint32_t index, const StickFile& file);
    // Its size is final and its written digest matched: it is read back to its end.
    void Whole(uint32_t index, uint64_t size);
    // It will be written again, or not at all: what was read of it goes.
    void Abandon(uint32_t index);
    // A file written whole by someone else (the look-ahead).
    void AddWritten(uint32_t index, StickFile::Identity identity, uint64_t size);

    // Waits, asking keepWaiting now and then, while the read-back is too far behind. False once
    // keepWaiting said no.
    bool WaitForRoom(const std::function<bool()>& keepWaiting);

    // The files that came back wrong since the last call.
    std::vector<Verdict> TakeVerdicts();

    // The pass has written everything: from now on nothing waits for later data.
    void Drain();
    Standing Stand() const;
    // Returns when a verdict comes, the read-back has nothing left to read, or after at most wait.
    void WaitForChange(std::chrono::milliseconds wait);

    // Bytes read back in all.
    uint64_t BytesRead() const { return m_bytesRead.load(); }

private:
    struct Pending {
        uint32_t index = 0;
        std::string path;
        StickFile::Identity identity;
        const StickFile* writing = nullptr; // while its writer still writes it
        uint64_t size = 0;                  // once whole
        uint64_t streamStart = 0;
        bool whole = false;
        bool abandoned = false;
    };

    void Run();
    // The bytes of whole files still to be read back; under the lock.
    uint64_t Unread() const;
    // How far the head file may be read now; under the lock.
    uint64_t ReadableEnd(const Pending& head) const;
    // Reads the head file from `at` on to `end`, outside the lock; 0, an errno, or ECANCELED.
    int ReadHead(const Pending& head, uint64_t end);
    // Drops the head file, keeping the verdict when asked; under the lock.
    void Pop(bool keepVerdict, const Verdict& verdict);

    const UpdateInfo& m_info;
    const std::string& m_destPath;
    SuspendGate& m_gate;
    std::atomic<uint64_t> m_stream {0};
    std::atomic<uint64_t> m_bytesRead {0};

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::deque<Pending> m_pending;
    uint64_t m_pendingBytes = 0; // the sizes of the whole files pending
    uint64_t m_headRead = 0;     // what the thread has read of the head file
    std::vector<Verdict> m_verdicts;
    bool m_draining = false;
    uint64_t m_readAtDrain = 0;
    uint64_t m_totalAtDrain = 0;
    bool m_stopping = false;

    // The head file as the thread reads it; the thread's own.
    int m_fd = -1;
    uint64_t m_at = 0;
    Md5Digest m_digest;

    std::thread m_thread;
};
