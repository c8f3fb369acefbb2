#pragma once

#include "BodySink.h"
#include "DigestThread.h"
#include "Md5Digest.h"
#include "WriteStream.h"
#include "WritebackSteps.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

// A file that a download writes on the stick: opened, written block by block, pushed to the
// device as it goes, digested as written on a thread beside the transfer, and checked to be the
// file at its path when finished. It also reads back what the stick holds: a stick may take
// every write and keep something else (a counterfeit past its real capacity, worn flash), and
// only a read that gets past the page cache tells.
//
// One object serves file after file on one thread, so its digest thread and buffers are made
// once.
class StickFile final : public BodySink {
public:
    // Blocks at least this long are digested on a thread of their own.
    static constexpr size_t kDigestBesideBytes = 256 << 10;

    // Which file was written, as the stick's file system names it.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };

    StickFile();
    StickFile(const StickFile&) = delete;
    StickFile& operator=(const StickFile&) = delete;
    ~StickFile();

    // Opens path for a download: emptied when offset is 0, otherwise written on after the part
    // already there, which must be offset bytes long. What was open before is closed unfinished.
    // 0 or the errno of the open.
    int Open(const std::string& path, uint64_t offset = 0);

    // True when the file opened lies on device. Otherwise the folder it was opened in is no longer
    // the stick's (it was pulled, and another file system is mounted there or its mount point is
    // left behind): the file is closed unfinished and, when the open made it, removed.
    bool KeptOn(dev_t device);

    // Every byte written from now on is also counted into stream, the bytes a pass has written to
    // the stick, and the blocks it samples are kept there.
    void CountInto(WriteStream* stream) { m_stream = stream; }

    // A resumed file: digests the part already there, as the stick holds it, so that the digest
    // covers the whole file once the rest is written. everyBlock as for Md5Digest::DigestFile. 0,
    // the errno of a read, or ECANCELED when everyBlock stopped it.
    int DigestHeldPart(const Md5Digest::BlockHook& everyBlock);
    // After DigestHeldPart: the part was read from the stick, and the digest of it so far, from
    // which a read of the rest goes on.
    bool HeldPartRead() const { return m_offset != 0 && m_digesting; }
    const Md5Digest& HeldPartDigest() const { return m_heldDigest; }

    uint64_t Offset() const override { return m_offset; }
    std::string_view Name() const override;
    int Take(const char* data, size_t count) override;
    // Closes the file. When whole, the file at the path must still be the one written (ENOENT when
    // its folder vanished or was replaced meanwhile) and its digest is completed.
    int Finish(bool whole) override;

    // After a whole Finish: the digest of the file from its first byte, as 32 lower-case hex
    // digits; empty when a resume did not digest the part that was there.
    const std::string& Digest() const { return m_hex; }
    // The file opened last, from any thread.
    Identity Written() const { return {m_device.load(), m_inode.load()}; }
    // Its length so far, from any thread.
    uint64_t Length() const { return m_end.load(); }
    // Where the first byte written through this object (the byte at Offset()) stands in the
    // counted stream.
    uint64_t StreamStart() const { return m_streamStart; }

    // Reads bytes [from, to) of the file open as fd the way the stick holds them into digest:
    // their writeback is waited for, so they have reached the device, and the page cache lets go
    // of them before and after, so the read goes to the stick and leaves no copy. to may pass the
    // end of the file only when the read is to reach its end. everyBlock as for
    // Md5Digest::DigestFile. 0, the errno of a step, or ECANCELED when everyBlock stopped it.
    static int ReadFromStick(int fd, uint64_t from, uint64_t to, Md5Digest& digest,
                             const Md5Digest::BlockHook& everyBlock);

    // The digest of the whole file at path as the stick holds it, in digest.Hex(). 0, the errno of
    // the open or a read, or ECANCELED when everyBlock stopped it.
    static int DigestOnStick(const std::string& path, Md5Digest& digest, const Md5Digest::BlockHook& everyBlock);

private:
    void Close();
    // Digests the parts of count bytes just written at the stream's place `from` that belong to
    // the stream's sample blocks.
    void Sample(const char* data, size_t count, uint64_t from);
    void KeepSample();

    int m_fd = -1;
    std::string m_path;
    uint64_t m_offset = 0;
    std::atomic<uint64_t> m_end {0}; // where the next byte lands
    std::atomic<dev_t> m_device {0};
    std::atomic<ino_t> m_inode {0};
    uint64_t m_streamStart = 0;
    WriteStream* m_stream = nullptr;
    // The sample block being written, while m_sampling.
    bool m_sampling = false;
    WriteStream::Sample m_sample;
    Md5Digest m_sampleDigest;

    // Written data goes to the device as it goes, so that a stick slower than the network holds
    // the transfer back and the figures shown describe the stick.
    WritebackSteps m_writeback;
    int m_pushError = 0;

    bool m_digesting = false; // every byte from the first is in m_digest
    Md5Digest m_digest;
    Md5Digest m_heldDigest;   // of the part that was there, as DigestHeldPart read it
    DigestThread m_digestThread;
    std::string m_hex;
};
