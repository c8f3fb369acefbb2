#pragma once

#include "Destination.h"
#include "Md5Digest.h"
#include "ReadBack.h"
#include "StickCloser.h"
#include "StickFailures.h"
#include "StickFile.h"
#include "StickFlusher.h"
#include "StickIdentity.h"
#include "StickSamples.h"
#include "StickWork.h"
#include "SuspendGate.h"
#include "UpdateInfo.h"
#include "WriteStream.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The checks of the stick for one pass of a download. A stick can say it stored a file and keep
// something else: a counterfeit past its real capacity, one that answers reads of its latest
// writes from a cache of its own, one whose flash wraps around over its oldest data, worn flash.
// What the stick holds of the whole set is checked, whatever earlier passes and runs wrote, by one
// rule:
//
// What is read when.
// - Every file of the set is read back past the page cache once in every pass: a file found on
//   the stick as it is found (VerifyFound), the part already there of a resumed file as it is
//   resumed, a file written in the pass once its bytes have settled, a large one in steps as they
//   settle. An attempt that fails inside a file keeps what was read and digested of it, so the
//   next attempt in the pass reads nothing twice.
// - A byte has settled once ReadBack::kSettleBytes of data written after it are on the device.
//   On the device means flushed: the stick's file system is flushed every StickFlusher::kStep of
//   the pass's writes (and every few seconds while anything is written), and only what was
//   written before a flush began counts; bytes merely handed to the file system may still sit in
//   the PC's memory. A file counts only once its close is over (the closes run beside the
//   download, StickCloser).
// What the worker waits for.
// - Before its next file, only while more than ReadBack::kMaxBehindBytes of settled bytes, or
//   more than kMaxBehindFiles files with settled bytes, are still unread: bytes that settle only
//   after more writes never hold it.
// What is sampled.
// - Blocks of the set at places fixed for the pass in the set's own order (StickSamples), digested
//   whoever has their bytes in hand: the writers as they write, the checks of found files and of
//   held parts as they read. Found and held blocks count as the stick's oldest.
// What the end waits for (RunEnd), in rounds until one writes nothing again:
//   1. every close over, and the stick's file system flushed;
//   2. a scratch write of kSettleBytes (less where the stick has less room: the owner is told
//      how much could not be checked past the stick's own memory), pushed to the device and
//      deleted; then everything written may be read;
//   3. every file still unread read back: nothing left unread, not merely nothing readable now;
//   4. the known files (the authentication codes) read back and compared;
//   5. every sample read again, the oldest first, which a stick that wraps around over its oldest
//      data cannot pass, whoever wrote that data.
// A file that comes back wrong is the worker's to write again; what it writes starts another round.
//
// Where things are known by: an entry by its index and its path on the pass's mount; a file by
// its device and, only where the file system keeps them (StickIdentity), its inode number; the
// destination folder by its mount, the volume's serial and the device.
class StickCheck final {
public:
    struct Options {
        bool readBack = true;
        uint64_t scratchBytes = ReadBack::kSettleBytes;
        // Where what the pass does to the stick is told as it goes; none: nowhere.
        std::shared_ptr<StickWork> work;
    };

    // A file whose bytes are known from elsewhere (the authentication codes, as the archive held
    // them).
    struct KnownFile {
        std::string path;   // the whole path
        std::string digest; // MD5, 32 lower-case hex digits
    };

    // What the end needs from the worker.
    struct EndHooks {
        std::function<bool()> keepWaiting;                // the gate passed; false on cancel
        std::function<void(bool on)> flushing;            // everything is being sent to the stick
        std::function<void(uint64_t done, uint64_t total)> progress; // what the end has done of its work
    };

    // What the end met that the worker must act on before it calls RunEnd again.
    struct EndEvent {
        enum class Kind {
            Done,          // every round passed: the stick holds what it was given
            Cancelled,     // keepWaiting said no
            Failed,        // the stick refused: error, at path
            CameBackWrong, // entry's file did not come back as written (error 0), or could not be read
            CodesWrong,    // a known file did not come back as given
        };
        Kind kind = Kind::Done;
        int error = 0;
        uint32_t entry = 0;
        std::string path;
    };

    // How the end went, for the command-line download and the benchmarks.
    struct EndFigures {
        uint64_t readBackBytes = 0; // every byte read back, resumed parts included
        uint64_t scratchBytes = 0;  // written to push the stick's cache out
        uint64_t recheckBytes = 0;  // read again at the very end: the samples and the known files
        // What the last round's scratch fell short of kSettleBytes by: the last bytes written may
        // have come back from the stick's own memory.
        uint64_t uncheckedBytes = 0;
        std::chrono::steady_clock::duration held {};     // from the first round to the end
        std::chrono::steady_clock::duration scratch {};  // of which writing the scratch
        std::chrono::steady_clock::duration readBack {}; // reading back the last files
        std::chrono::steady_clock::duration recheck {};  // the known files and the samples
    };

    // A stick that failed so, without an errno of its own: its room fell by far more than the
    // pass wrote.
    static constexpr int kRoomLost = EUCLEAN;

    // info, destPath (ending in '/') and gate must outlive the object; destination is the folder
    // as the pass pinned it.
    StickCheck(const UpdateInfo& info, const std::string& destPath, SuspendGate& gate,
               std::optional<FolderIdentity> destination, Options options);
    StickCheck(const StickCheck&) = delete;
    StickCheck& operator=(const StickCheck&) = delete;
    ~StickCheck();

    // What every writer of the pass counts into.
    StickFile::Pass WritersPass();
    const WriteStream& Stream() const { return m_stream; }

    // The failure behind error, met on path (StickFailures).
    LocalFailure Judge(int error, const std::string& path, const std::function<bool()>& keepWaiting);
    // A failure met beside the writers (a flush, a close) or the room that collapsed: its errno,
    // kRoomLost, or 0.
    int Failure() const;

    // Bytes read from the stick beside the pass's own checks (the part of a resumed file).
    void CountRead(uint64_t bytes);
    // A file found on the stick: its digest as the stick holds it, its sample blocks kept.
    bool VerifyFound(uint32_t entry, const std::string& path, Md5Digest& digest, const Md5Digest::BlockHook& everyBlock);
    // The entry's file is deleted: nothing sampled of it holds.
    void Forget(uint32_t entry);

    // The read-back, as ReadBack's; nothing happens without one.
    void Begin(uint32_t entry, const StickFile& file);
    void Whole(uint32_t entry, const StickFile& file, uint64_t size);
    void Abandon(uint32_t entry);
    void AddWritten(uint32_t entry, FileIdentity identity, uint64_t size, uint64_t streamStart,
                    std::shared_ptr<const StickCloser::Ticket> closed);
    bool WaitForRoom(const std::function<bool()>& keepWaiting);
    std::vector<ReadBack::Verdict> TakeVerdicts();
    std::vector<uint32_t> Unconfirmed() const;

    // The known files the end reads back; replaces those set before, and counts as written.
    void SetKnownFiles(std::vector<KnownFile> files);

    // Runs the end's rounds until the worker must act, or the end is done.
    EndEvent RunEnd(const EndHooks& hooks);
    EndFigures End() const;

private:
    enum class EndStep { Flush, Scratch, ReadBack, KnownFiles, Samples, Done };

    EndEvent Flush(const EndHooks& hooks);
    EndEvent Scratch(const EndHooks& hooks);
    EndEvent ReadBackRest(const EndHooks& hooks);
    EndEvent ReadKnownFiles(const EndHooks& hooks);
    EndEvent ReadSamples(const EndHooks& hooks);
    // Counts done more of the end's work and tells how far it has come, at most every few
    // hundred milliseconds.
    void EndProgress(const EndHooks& hooks, uint64_t done, bool now = false);
    // Hands what is left of the round to the remaining time's figures.
    void ShareEndWork();
    // The end's work left in this round from its step on, as best known: the scratch as the
    // flush before it found the room for it.
    uint64_t EndWorkLeft() const;

    const UpdateInfo& m_info;
    const std::string& m_destPath;
    const Options m_options;
    const std::string m_scratchPath;
    WriteStream m_stream;
    StickSamples m_samples;
    StickCloser m_closer;
    StickFailures m_failures;
    StickFlusher m_flusher;
    std::unique_ptr<ReadBack> m_readBack;
    std::vector<KnownFile> m_knownFiles;

    // Written since the round began: the round's checks do not cover it.
    uint64_t m_writes = 0;
    uint64_t m_writesAtRound = 0;
    EndStep m_endStep = EndStep::Flush;
    size_t m_endNext = 0; // the next known file or sample of the step
    std::vector<StickSamples::Sample> m_roundSamples;
    std::set<uint32_t> m_rewritten;              // entries the round's samples found wrong
    std::vector<ReadBack::Verdict> m_heldVerdicts; // taken from the read-back, not yet told
    mutable std::chrono::steady_clock::time_point m_roomLookedAt {};
    std::optional<std::chrono::steady_clock::time_point> m_endStarted;
    // The end's bar: what it has done, and its total, which only grow.
    uint64_t m_endDone = 0;
    uint64_t m_endTotal = 0;
    uint64_t m_scratchLeft = 0; // of the scratch being written
    std::chrono::steady_clock::time_point m_endToldAt {};
    EndFigures m_end;
};
