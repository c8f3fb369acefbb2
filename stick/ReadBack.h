#pragma once

#include "Md5Digest.h"
#include "StickCloser.h"
#include "StickFile.h"
#include "StickIdentity.h"
#include "StickWork.h"
#include "SuspendGate.h"
#include "UpdateInfo.h"
#include "WriteStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Reads back every file a pass writes, as the stick holds it, on a thread beside the download:
// what a stick says it stored proves nothing until it gives it back. The files are read in the
// order their bytes went to the stick, a large one in steps while it is still being written, and
// each verdict comes back to the worker, which writes a file that came back wrong again. When a
// byte may be read is StickCheck's rule: once kSettleBytes of later data are on the device, or
// once the pass has drained (everything written, and the stick's cache pushed out by a scratch
// write).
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

    // How far the read-back has come.
    struct Standing {
        uint64_t read = 0;   // bytes read back in all
        uint64_t unread = 0; // bytes of whole files still to be read
        // Every file written before the last Drain is read back, and every verdict was taken.
        bool drained = false;
    };

    // info, destPath (ending in '/'), gate and stream, which every writer of the pass counts what it
    // writes into, must outlive the object, and work when given, where what is read is counted too.
    ReadBack(const UpdateInfo& info, const std::string& destPath, SuspendGate& gate, const WriteStream& stream,
             StickWork* work = nullptr);
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;
    ~ReadBack();

    // The worker begins writing entry index through file, after the part already there. That part
    // counts as read back when file read it from the stick as it was resumed, or when an earlier
    // attempt at the file in this pass read it here; the rest is read as its bytes settle. Until
    // Whole or Abandon, file must not be reopened.
    void Begin(uint32_t index, const StickFile& file);
    // Its size is final and its written digest matched: it is read back to its end, once closed
    // tells its close is over.
    void Whole(uint32_t index, uint64_t size, std::shared_ptr<const StickCloser::Ticket> closed);
    // It will be written again, or not at all. What was read of it is kept for the next attempt.
    void Abandon(uint32_t index);
    // A file written whole by someone else (the look-ahead), its first byte at streamStart.
    void AddWritten(uint32_t index, FileIdentity identity, uint64_t size, uint64_t streamStart,
                    std::shared_ptr<const StickCloser::Ticket> closed);

    // Waits, asking keepWaiting now and then, while the read-back is too far behind with what it
    // may read now. False once keepWaiting said no.
    bool WaitForRoom(const std::function<bool()>& keepWaiting);

    // The files that came back wrong since the last call.
    std::vector<Verdict> TakeVerdicts();
    // The files written whole that have not come back yet: nothing is known yet of what the
    // stick holds of them.
    std::vector<uint32_t> Unconfirmed() const;

    // What was written so far has been pushed past the stick's cache: all of it may be read now.
    // What is written later waits for its own later data, or the next Drain.
    void Drain();
    Standing Stand() const;
    // Returns when a verdict comes, everything drained was read, or after at most wait.
    void WaitForChange(std::chrono::milliseconds wait);

    // Bytes read back in all, the parts of resumed files read when they were resumed included.
    uint64_t BytesRead() const { return m_bytesRead.load(); }

private:
    struct Pending {
        uint32_t index = 0;
        FileIdentity identity;
        const StickFile* writing = nullptr; // while its writer still writes it
        uint64_t size = 0;                  // once whole
        uint64_t readFrom = 0;              // the part before was read already
        std::shared_ptr<const Md5Digest> heldDigest; // of that part
        uint64_t streamStart = 0;           // the stream's place of byte readFrom
        std::shared_ptr<const StickCloser::Ticket> closed;
        bool whole = false;
        bool abandoned = false;
        bool drained = false;
    };
    // What was read of a file whose attempt was abandoned, for the next attempt in this pass.
    struct Kept {
        FileIdentity identity;
        uint64_t readTo = 0;
        std::shared_ptr<const Md5Digest> digest;
    };

    void Run();
    // Inserts a file by its place in the stream, never before a head already being read; under
    // the lock.
    void Add(Pending pending);
    // The stream's place up to which bytes have settled; under the lock.
    uint64_t Settled() const;
    // The bytes of whole files still to be read back; under the lock.
    uint64_t Unread() const;
    // Whether the settled bytes not yet read back hold the worker; under the lock.
    bool TooFarBehind() const;
    // How far the head file may be read now; under the lock.
    uint64_t ReadableEnd(const Pending& head) const;
    // Whether every file drained is read and every verdict taken; under the lock.
    bool Drained() const;
    // Reads the head file from m_at on to end, outside the lock; 0, an errno, or ECANCELED.
    int ReadHead(const Pending& head, uint64_t end);
    // Opens the small files that stand next behind the head and may be read to their end now,
    // lets go of their cached pages and has the kernel fetch them from the stick meanwhile:
    // thousands of small files then cost the stick's pace, not one round trip each. Unlocks lock
    // while it does so.
    void ReadAhead(std::unique_lock<std::mutex>& lock);
    // Drops the head file, keeping the verdict when asked, or what was read of it when it was
    // abandoned; under the lock.
    void Pop(bool keepVerdict, const Verdict& verdict);

    const UpdateInfo& m_info;
    const std::string& m_destPath;
    SuspendGate& m_gate;
    const WriteStream& m_stream;
    StickWork* m_work;
    std::atomic<uint64_t> m_bytesRead {0};

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    // For whoever waits for a verdict or the drained end alone: not woken by every file read.
    std::condition_variable m_told;
    std::deque<Pending> m_pending; // in the order of their places in the stream
    uint64_t m_pendingBytes = 0; // what is left to read of the whole files pending
    uint64_t m_headRead = 0;     // what the thread has read of the head file
    bool m_headTaken = false;    // the thread reads the head file: nothing goes before it
    std::vector<Verdict> m_verdicts;
    std::map<uint32_t, Kept> m_kept;
    size_t m_drainedLeft = 0; // pending files that a Drain let be read whole
    bool m_stopping = false;

    // The head file as the thread reads it; the thread's own.
    int m_fd = -1;
    bool m_letGo = false; // its cache was let go of when it was read ahead
    uint64_t m_at = 0;
    Md5Digest m_digest;
    // The files read ahead, by entry, open; the thread's own.
    std::map<uint32_t, int> m_ahead;

    std::thread m_thread;
};
