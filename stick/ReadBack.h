#pragma once

#include "StickFile.h"
#include "SuspendGate.h"
#include "UpdateInfo.h"
#include "WriteStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Reads back every file a pass writes, as the stick holds it, on a thread beside the download:
// what a stick says it stored proves nothing until it gives it back. The files are read in the
// order they were written, a large one while it is still being written, and each verdict comes
// back to the worker, which fetches a file that came back wrong again.
//
// What may be read when, and what the worker waits for, is one rule:
// - A stick may answer reads of its latest writes from a cache of its own, so a byte is read back
//   only once kSettleBytes of data written after it have gone to the stick (its place in the
//   stream is at most the stream's length less kSettleBytes), or once the pass drains: everything
//   is written and the stick's cache has been pushed out by a scratch write (StickScratch).
// - The worker waits before its next file only for what may be read now: while more than
//   kMaxBehindBytes of settled bytes, or more than kMaxBehindFiles files with settled bytes, are
//   still unread. Bytes that settle only after more writes never hold it, since nothing is
//   written while it waits.
// - The part of a resumed file that was on the stick already was read from the stick when the
//   file was resumed (StickFile::DigestHeldPart): it counts as read back and is not read again;
//   the read-back goes on from its digest.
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
        bool idle = false;  // nothing may be read now, and every verdict was taken
    };

    // info, destPath (ending in '/'), gate and stream, which every writer of the pass counts what it
    // writes into, must outlive the object.
    ReadBack(const UpdateInfo& info, const std::string& destPath, SuspendGate& gate, const WriteStream& stream);
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;
    ~ReadBack();

    // The worker begins writing entry index through file, after the part already there when it was
    // resumed. Until Whole or Abandon the read-back reads it as far as its bytes have settled; file
    // must not be reopened before either.
    void Begin(uint32_t index, const StickFile& file);
    // Its size is final and its written digest matched: it is read back to its end.
    void Whole(uint32_t index, uint64_t size);
    // It will be written again, or not at all: what was read of it goes.
    void Abandon(uint32_t index);
    // A file written whole by someone else (the look-ahead).
    void AddWritten(uint32_t index, StickFile::Identity identity, uint64_t size);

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
    // Returns when a verdict comes, the read-back has nothing it may read now, or after at most
    // wait.
    void WaitForChange(std::chrono::milliseconds wait);

    // Bytes read back in all, the parts of resumed files read when they were resumed included.
    uint64_t BytesRead() const { return m_bytesRead.load(); }

private:
    struct Pending {
        uint32_t index = 0;
        std::string path;
        StickFile::Identity identity;
        const StickFile* writing = nullptr; // while its writer still writes it
        uint64_t size = 0;                  // once whole
        uint64_t readFrom = 0;              // the part before was read when the file was resumed
        std::shared_ptr<const Md5Digest> heldDigest; // of that part
        uint64_t streamStart = 0;           // the stream's place of byte readFrom
        bool whole = false;
        bool abandoned = false;
    };

    void Run();
    // The stream's place up to which bytes have settled; under the lock.
    uint64_t Settled() const;
    // The bytes of whole files still to be read back; under the lock.
    uint64_t Unread() const;
    // Whether the settled bytes not yet read back hold the worker; under the lock.
    bool TooFarBehind() const;
    // How far the head file may be read now; under the lock.
    uint64_t ReadableEnd(const Pending& head) const;
    // Whether nothing pending may be read now; under the lock.
    bool NothingToReadNow() const;
    // Reads the head file from `at` on to `end`, outside the lock; 0, an errno, or ECANCELED.
    int ReadHead(const Pending& head, uint64_t end);
    // Drops the head file, keeping the verdict when asked; under the lock.
    void Pop(bool keepVerdict, const Verdict& verdict);

    const UpdateInfo& m_info;
    const std::string& m_destPath;
    SuspendGate& m_gate;
    const WriteStream& m_stream;
    std::atomic<uint64_t> m_bytesRead {0};

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::deque<Pending> m_pending; // in the order of their places in the stream
    uint64_t m_pendingBytes = 0; // what is left to read of the whole files pending
    uint64_t m_headRead = 0;     // what the thread has read of the head file
    std::vector<Verdict> m_verdicts;
    uint64_t m_drainedUpTo = 0; // the stream's place at the last Drain
    uint64_t m_readAtDrain = 0;
    bool m_stopping = false;

    // The head file as the thread reads it; the thread's own.
    int m_fd = -1;
    uint64_t m_at = 0;
    Md5Digest m_digest;

    std::thread m_thread;
};
