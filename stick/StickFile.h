#pragma once

#include "BodySink.h"
#include "DigestThread.h"
#include "Md5Digest.h"
#include "StickCloser.h"
#include "StickFailures.h"
#include "StickIdentity.h"
#include "StickSamples.h"
#include "WriteStream.h"
#include "WritebackSteps.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

// A file that a download writes on the stick: opened, written block by block, pushed to the
// device as it goes, digested as written on a thread beside the transfer, and checked to be the
// file at its path when finished. It also reads back what the stick holds: a stick may take
// every write and keep something else (a counterfeit past its real capacity, worn flash), and
// only a read that gets past the page cache tells.
//
// One object serves file after file on one thread, so its digest thread and buffers are made
// once. What it wrote of a file in an attempt that failed is kept, so that the next attempt at
// the same file reads nothing of it again.
class StickFile final : public BodySink {
public:
    // Blocks at least this long are digested on a thread of their own.
    static constexpr size_t kDigestBesideBytes = 256 << 10;
    // A file that is no entry of the map set.
    static constexpr uint32_t kNoEntry = ~0u;

    // What every writer of a pass counts into: the stream of its writes, its samples, the closer
    // of its files and its failures (the room files take). Any of them may be absent.
    struct Pass {
        WriteStream* stream = nullptr;
        StickSamples* samples = nullptr;
        StickCloser* closer = nullptr;
        StickFailures* failures = nullptr;
    };

    StickFile();
    StickFile(const StickFile&) = delete;
    StickFile& operator=(const StickFile&) = delete;
    ~StickFile();

    // Opens path, the file of the set's entry, for a download: emptied when offset is 0,
    // otherwise written on after the part already there, which must be offset bytes long. What
    // was open before is closed unfinished. 0 or the errno of the open.
    int Open(const std::string& path, uint64_t offset = 0, uint32_t entry = kNoEntry);

    // True when the file opened lies on device. Otherwise the folder it was opened in is no longer
    // the stick's (it was pulled, and another file system is mounted there or its mount point is
    // left behind): the file is closed unfinished and, when the open made it, removed.
    bool KeptOn(dev_t device);

    // Every file written from now on counts into the pass. Set between files.
    void CountInto(const Pass& pass) { m_pass = pass; }

    // A resumed file: the digest of the part already there, so that it covers the whole file once
    // the rest is written. When this object wrote that part in its last attempt at the file, what
    // it digested as it wrote is taken up again; otherwise the part is read as the stick holds it,
    // and its sample blocks are kept. everyBlock as for Md5Digest::DigestFile. 0, the errno of a
    // read, or ECANCELED when everyBlock stopped it.
    int DigestHeldPart(const Md5Digest::BlockHook& everyBlock);
    // After DigestHeldPart: the part was read from the stick just now, and the digest of it so
    // far, from which a read of the rest goes on.
    bool HeldPartRead() const { return m_heldRead; }
    const Md5Digest& HeldPartDigest() const { return m_heldDigest; }

    uint64_t Offset() const override { return m_offset; }
    std::string_view Name() const override;
    int Take(const char* data, size_t count) override;
    // Done with the file: it is closed beside the download when the pass has a closer (Closed()
    // tells how that went), otherwise at once. When whole, the file at the path must still be the
    // one written (ENOENT when its folder vanished or was replaced meanwhile) and its digest is
    // completed.
    int Finish(bool whole) override;
    // How the close after the last Finish went; null when the file was closed at once.
    const std::shared_ptr<const StickCloser::Ticket>& Closed() const { return m_closed; }

    // After a whole Finish: the digest of the file from its first byte, as 32 lower-case hex
    // digits; empty when a resume did not digest the part that was there.
    const std::string& Digest() const { return m_hex; }
    // The file opened last, from any thread.
    FileIdentity Written() const { return {m_device.load(), m_inode.load()}; }
    // Its length so far, from any thread.
    uint64_t Length() const { return m_end.load(); }
    // Where the first byte written through this object (the byte at Offset()) stands in the
    // counted stream.
    uint64_t StreamStart() const { return m_streamStart; }

    // Reads bytes [from, to) of the file open as fd the way the stick holds them into digest, and
    // into samples when given: their writeback is waited for, so they have reached the device, and
    // the page cache lets go of them before and after, so the read goes to the stick and leaves no
    // copy. to may pass the end of the file only when the read is to reach its end. everyBlock as
    // for Md5Digest::DigestFile. 0, the errno of a step, or ECANCELED when everyBlock stopped it.
    static int ReadFromStick(int fd, uint64_t from, uint64_t to, Md5Digest& digest,
                             const Md5Digest::BlockHook& everyBlock, StickSamples::Cursor* samples = nullptr);
    // The first step of ReadFromStick alone, for a read that comes a moment later: the writeback
    // of [from, to) waited for and its cached pages let go of; with readAhead, the kernel is asked
    // to fetch them from the stick meanwhile. 0 or the errno of the wait.
    static int LetGoOfCache(int fd, uint64_t from, uint64_t to, bool readAhead);
    // The rest of it, for bytes let go of already.
    static int ReadLetGo(int fd, uint64_t from, uint64_t to, Md5Digest& digest, const Md5Digest::BlockHook& everyBlock,
                         StickSamples::Cursor* samples = nullptr);

    // The digest of the whole file at path as the stick holds it, in digest.Hex(), its sample
    // blocks into samples when given. 0, the errno of the open or a read, or ECANCELED when
    // everyBlock stopped it.
    static int DigestOnStick(const std::string& path, Md5Digest& digest, const Md5Digest::BlockHook& everyBlock,
                             StickSamples::Cursor* samples = nullptr);

private:
    void Close();
    // What an attempt that failed had written, to go on from.
    struct Attempt {
        std::string path;
        uint32_t entry = kNoEntry;
        FileIdentity file;
        uint64_t end = 0;
        Md5Digest digest;
    };

    int m_fd = -1;
    std::string m_path;
    uint32_t m_entry = kNoEntry;
    uint64_t m_offset = 0;
    std::atomic<uint64_t> m_end {0}; // where the next byte lands
    std::atomic<dev_t> m_device {0};
    std::atomic<ino_t> m_inode {0};
    uint64_t m_streamStart = 0;
    Pass m_pass;
    StickSamples::Cursor m_samples;
    std::shared_ptr<const StickCloser::Ticket> m_closed;
    std::optional<Attempt> m_lastAttempt;
    std::optional<std::pair<dev_t, bool>> m_keepsInodes; // of the device written on last

    // Written data goes to the device as it goes, so that a stick slower than the network holds
    // the transfer back and the figures shown describe the stick.
    WritebackSteps m_writeback;
    int m_pushError = 0;

    bool m_digesting = false; // every byte from the first is in m_digest
    Md5Digest m_digest;
    bool m_heldRead = false;
    Md5Digest m_heldDigest;   // of the part that was there, as DigestHeldPart read it
    DigestThread m_digestThread;
    std::string m_hex;
};
