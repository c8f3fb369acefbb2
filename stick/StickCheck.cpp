/*
 * Counts and passes on what a pass writes to a stick or finds there, then works through the end as
 * steps that can be left and taken up again: flush, scratch write, read-back of the rest, known
 * files, samples. One WriteStream is shared by the writers, the flusher, the read-back and the
 * failure judge. RunEnd keeps its step between calls and returns when the caller must act;
 * m_writes tells it whether something was written since the round began, which starts another
 * round. Without a read-back, m_readBack stays null and the end consists of the flush alone.
 */
#include "StickCheck.h"

#include "FileDescriptor.h"
#include "IntegrityCheck.h"
#include "StickScratch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// How often the end tells how far it has come.
constexpr auto kEndReport = std::chrono::milliseconds(250);
// How often the room is looked at between files: a statfs of a slow stick costs.
constexpr auto kRoomLook = std::chrono::seconds(1);

// The scratch path, once whatever an earlier pass left there is gone: the room is measured after.
std::string WithoutLeftScratch(std::string path)
{
    RemoveScratch(path);
    return path;
}

StickCheck::EndEvent Event(StickCheck::EndEvent::Kind kind, int error = 0, uint32_t entry = 0, std::string path = {})
{
    return {kind, error, entry, std::move(path)};
}

}  // namespace

StickCheck::StickCheck(const UpdateInfo& info, const std::string& destPath, SuspendGate& gate,
                       std::optional<FolderIdentity> destination, Options options)
    : m_info(info), m_destPath(destPath), m_options(options),
      m_scratchPath(WithoutLeftScratch(ScratchPath(destPath, info))), m_samples(info),
      m_failures(destPath, destination, m_stream), m_flusher(destPath, m_stream)
{
    // m_options holds a share of the work object and is declared before m_stream and m_readBack,
    // so the plain pointers handed to them stay valid until both are gone.
    if (m_options.work) {
        m_options.work->readingBack = m_options.readBack;
        m_options.work->scratchBytes = m_options.readBack ? m_options.scratchBytes : 0;
        m_stream.AlsoCountInto(m_options.work.get());
    }
    if (m_options.readBack)
        m_readBack = std::make_unique<ReadBack>(info, destPath, gate, m_stream, m_options.work.get());
}

void StickCheck::CountRead(uint64_t bytes)
{
    if (m_options.work)
        m_options.work->read += bytes;
}

// Members go in reverse order of declaration: m_readBack first, while the stream it was given
// still exists.
StickCheck::~StickCheck() = default;

StickFile::Pass StickCheck::WritersPass()
{
    // Samples are wanted only where the end will read them again, and without a read-back it never
    // gets to that step.
    return {&m_stream, m_readBack ? &m_samples : nullptr, &m_closer, &m_failures};
}

LocalFailure StickCheck::Judge(int error, const std::string& path, const std::function<bool()>& keepWaiting)
{
    return m_failures.Judge(error, path, keepWaiting);
}

int StickCheck::Failure() const
{
    // The flusher is asked on every call, the room at most once a second. Between looks the answer
    // is 0, so a collapsed room is reported only by a call that looks.
    if (const int failed = m_flusher.Failure())
        return failed;
    if (Clock::now() - m_roomLookedAt < kRoomLook)
        return 0;
    m_roomLookedAt = Clock::now();
    return m_failures.RoomCollapsed() ? kRoomLost : 0;
}

bool StickCheck::VerifyFound(uint32_t entry, const std::string& path, Md5Digest& digest,
                             const Md5Digest::BlockHook& everyBlock)
{
    StickSamples::Cursor samples;
    samples.Begin(m_readBack ? &m_samples : nullptr, entry, 0, 0);
    // An empty everyBlock lets the read go on; one that returns false stops it, and the file then
    // counts as not verified.
    const auto counted = [this, &everyBlock](size_t bytes) {
        CountRead(bytes);
        return !everyBlock || everyBlock(bytes);
    };
    return StickFile::DigestOnStick(path, digest, counted, &samples) == 0
           && DigestMatchesEntry(digest.Hex(), m_info.list[entry]);
}

void StickCheck::Forget(uint32_t entry)
{
    m_samples.Forget(entry);
}

void StickCheck::Begin(uint32_t entry, const StickFile& file)
{
    // Counts starts, not bytes, and does so without a read-back too: RunEnd only compares the
    // number with the one from the round's beginning. Whole adds nothing, since Begin has already
    // counted the file.
    ++m_writes;
    if (m_readBack)
        m_readBack->Begin(entry, file);
}

void StickCheck::Whole(uint32_t entry, const StickFile& file, uint64_t size)
{
    if (m_readBack)
        m_readBack->Whole(entry, size, file.Closed());
}

void StickCheck::Abandon(uint32_t entry)
{
    if (m_readBack)
        m_readBack->Abandon(entry);
}

void StickCheck::AddWritten(uint32_t entry, FileIdentity identity, uint64_t size, uint64_t streamStart,
                            std::shared_ptr<const StickCloser::Ticket> closed)
{
    ++m_writes;
    if (m_readBack)
        m_readBack->AddWritten(entry, identity, size, streamStart, std::move(closed));
}

bool StickCheck::WaitForRoom(const std::function<bool()>& keepWaiting)
{
    return !m_readBack || m_readBack->WaitForRoom(keepWaiting);
}

std::vector<ReadBack::Verdict> StickCheck::TakeVerdicts()
{
    return m_readBack ? m_readBack->TakeVerdicts() : std::vector<ReadBack::Verdict> {};
}

std::vector<uint32_t> StickCheck::Unconfirmed() const
{
    return m_readBack ? m_readBack->Unconfirmed() : std::vector<uint32_t> {};
}

void StickCheck::SetKnownFiles(std::vector<KnownFile> files)
{
    // Files set in the middle of the end make m_writes differ from m_writesAtRound, so a further
    // round flushes and reads them.
    ++m_writes;
    m_knownFiles = std::move(files);
}

StickCheck::EndEvent StickCheck::RunEnd(const EndHooks& hooks)
{
    // Set by the first call only, so the held time also spans what the caller does between calls.
    if (!m_endStarted)
        m_endStarted = Clock::now();
    if (m_options.work)
        m_options.work->ending = true;
    // The end is left for a file written again, a hold or a cancel: meanwhile the figures are the
    // download's again.
    const auto away = [this](const EndEvent& event) {
        if (m_options.work)
            m_options.work->ending = false;
        return event;
    };
    for (;;) {
        EndEvent event;
        switch (m_endStep) {
        case EndStep::Flush:
            // Taken before the flush, so that a write counted later in the round shows as a
            // difference. With 12 here and one Begin afterwards, m_writes is 13 and the end goes
            // back to Flush, which then takes 13.
            m_writesAtRound = m_writes;
            event = Flush(hooks);
            // Flush and Scratch move the step on whatever their event was; the check for Failed
            // below the switch sets it back to Flush.
            m_endStep = !m_readBack ? EndStep::Done : EndStep::Scratch;
            break;
        case EndStep::Scratch:
            event = Scratch(hooks);
            m_endStep = EndStep::ReadBack;
            break;
        case EndStep::ReadBack:
            event = ReadBackRest(hooks);
            // The step stays ReadBack here, so the next call goes on with the files still unread.
            if (event.kind != EndEvent::Kind::Done)
                return away(event);
            // What was written again is read in a round of its own, past the stick's cache.
            m_endStep = m_writes != m_writesAtRound ? EndStep::Flush : EndStep::KnownFiles;
            m_endNext = 0;
            continue;
        case EndStep::KnownFiles:
            event = ReadKnownFiles(hooks);
            // Wrong codes end this step too: the known files after the wrong one are left to the
            // next round, which comes only if m_writes has changed by then, as SetKnownFiles makes
            // it do.
            if (event.kind == EndEvent::Kind::Done || event.kind == EndEvent::Kind::CodesWrong) {
                m_endStep = EndStep::Samples;
                m_endNext = 0;
                // A list of the round's own keeps m_endNext at the right sample even if m_samples
                // changes between two calls.
                m_roundSamples = m_samples.OldestFirst();
            }
            break;
        case EndStep::Samples:
            event = ReadSamples(hooks);
            if (event.kind == EndEvent::Kind::Done) {
                m_endStep = m_writes != m_writesAtRound ? EndStep::Flush : EndStep::Done;
                m_roundSamples.clear();
            }
            break;
        case EndStep::Done:
            // Passes through ShareEndWork with the step at Done, which turns the work's ending
            // flag off again.
            EndProgress(hooks, 0, true);
            m_end.held = Clock::now() - *m_endStarted;
            return {};
        }
        if (event.kind == EndEvent::Kind::Failed)
            // Held and gone on: the stick may have changed meanwhile, and the round starts again.
            m_endStep = EndStep::Flush;
        if (event.kind != EndEvent::Kind::Done)
            return away(event);
    }
}

StickCheck::EndEvent StickCheck::Flush(const EndHooks& hooks)
{
    // The scratch comes after the flush, into the room there is now; what follows the flush counts
    // while it lasts, so that a long flush never shows nothing left to do.
    m_scratchLeft = m_readBack ? ScratchRoom(m_destPath, m_options.scratchBytes) : 0;
    // The total never falls: with 300 done, 500 left and an earlier total of 700 it becomes 800;
    // with only 350 left it stays 700.
    m_endTotal = std::max(m_endTotal, m_endDone + EndWorkLeft());
    ShareEndWork();
    if (hooks.flushing)
        hooks.flushing(true);
    // Read before the closes and the flush: with 900 here and 50 more bytes counted while the
    // flush runs, only the first 900 are declared on the device, as the flush may have missed the
    // rest.
    const uint64_t written = m_stream.Bytes();
    // The first failure decides, and the steps after it are skipped. The closes come first because
    // closing a file can itself send data to the stick, which the flush then has to cover.
    // WaitForAll clears its error as it returns it, so the value must not be dropped here.
    int failed = m_closer.WaitForAll();
    if (failed == 0)
        failed = m_flusher.Failure();
    if (failed == 0)
        failed = FlushDestination(m_destPath);
    if (failed == 0 && m_failures.RoomCollapsed())
        failed = kRoomLost;
    if (hooks.flushing)
        hooks.flushing(false);
    if (failed != 0)
        return Event(EndEvent::Kind::Failed, failed, 0, m_destPath);
    m_stream.OnDeviceUpTo(written);
    // The end's bar: what this round has left to do, beside what earlier rounds did.
    m_endTotal = std::max(m_endTotal, m_endDone + EndWorkLeft());
    EndProgress(hooks, 0, true);
    return {};
}

uint64_t StickCheck::EndWorkLeft() const
{
    if (!m_readBack)
        return 0;
    uint64_t left = m_scratchLeft + m_readBack->Stand().unread + m_samples.Bytes();
    for (const KnownFile& file : m_knownFiles) {
        // A known file that cannot be looked at adds nothing to the estimate; its absence becomes
        // a failure in ReadKnownFiles.
        struct stat found {};
        if (::stat(file.path.c_str(), &found) == 0)
            left += static_cast<uint64_t>(found.st_size);
    }
    return left;
}

StickCheck::EndEvent StickCheck::Scratch(const EndHooks& hooks)
{
    const Clock::time_point started = Clock::now();
    const ScratchOutcome scratch =
        WriteScratch(m_scratchPath, m_options.scratchBytes, &m_stream, [this, &hooks](size_t bytes) {
            if (!hooks.keepWaiting())
                return false;
            // Taking the smaller value keeps the unsigned count from wrapping: 100 left and 150
            // written gives 0.
            m_scratchLeft -= std::min<uint64_t>(m_scratchLeft, bytes);
            EndProgress(hooks, bytes);
            return true;
        });
    // A scratch cut short leaves writes that will not come any more, and ShareEndWork must not go
    // on announcing them.
    m_scratchLeft = 0;
    m_end.scratchBytes += scratch.written;
    m_end.scratch += Clock::now() - started;
    if (scratch.error == ECANCELED)
        return Event(EndEvent::Kind::Cancelled);
    if (scratch.error != 0)
        return Event(EndEvent::Kind::Failed, scratch.error, 0, m_scratchPath);
    // Full before the room the stick had a moment ago: it has lost it.
    if (scratch.written < scratch.wanted && m_failures.CannotBeFull())
        return Event(EndEvent::Kind::Failed, kRoomLost, 0, m_destPath);
    // Set rather than added up, so it tells of the last round only. With 400 asked for and 300
    // written it is 100; the inner minimum gives 0 should more have been written.
    m_end.uncheckedBytes = m_options.scratchBytes - std::min(m_options.scratchBytes, scratch.written);
    // m_readBack needs no check, as RunEnd skips this step without one. Draining has to wait for
    // the scratch, which is what pushes the last files out of the stick's own cache.
    m_readBack->Drain();
    return {};
}

StickCheck::EndEvent StickCheck::ReadBackRest(const EndHooks& hooks)
{
    const Clock::time_point started = Clock::now();
    // Starts from what was read before this call, so the bar gets only the difference: 1000 here
    // and 1300 at the next look adds 300.
    uint64_t told = m_readBack->Stand().read;
    for (;;) {
        const std::vector<ReadBack::Verdict> verdicts = m_readBack->TakeVerdicts();
        if (!verdicts.empty()) {
            // One at a time: the worker writes each again; the rest wait in the read-back's
            // next verdicts.
            for (size_t i = 1; i < verdicts.size(); ++i)
                m_heldVerdicts.push_back(verdicts[i]);
            m_end.readBack += Clock::now() - started;
            return Event(EndEvent::Kind::CameBackWrong, verdicts.front().error, verdicts.front().index);
        }
        // New verdicts go first, held ones only when there are none. Of three taken at once, the
        // first is returned and the next two calls return the others, if nothing new turns up.
        if (!m_heldVerdicts.empty()) {
            const ReadBack::Verdict verdict = m_heldVerdicts.front();
            m_heldVerdicts.erase(m_heldVerdicts.begin());
            m_end.readBack += Clock::now() - started;
            return Event(EndEvent::Kind::CameBackWrong, verdict.error, verdict.index);
        }
        const ReadBack::Standing standing = m_readBack->Stand();
        EndProgress(hooks, standing.read - told);
        told = standing.read;
        if (standing.drained)
            break;
        if (!hooks.keepWaiting())
            return Event(EndEvent::Kind::Cancelled);
        m_readBack->WaitForChange(kEndReport);
    }
    m_end.readBack += Clock::now() - started;
    return {};
}

StickCheck::EndEvent StickCheck::ReadKnownFiles(const EndHooks& hooks)
{
    const Clock::time_point started = Clock::now();
    Md5Digest digest;
    // m_endNext outlives the call: after a cancel, the next call takes up the interrupted file
    // again, from its beginning.
    for (; m_endNext < m_knownFiles.size(); ++m_endNext) {
        const KnownFile& file = m_knownFiles[m_endNext];
        // A later file of the same name replaced what an earlier one wrote.
        const bool replaced =
            std::any_of(m_knownFiles.begin() + static_cast<std::ptrdiff_t>(m_endNext) + 1, m_knownFiles.end(),
                        [&file](const KnownFile& later) { return later.path == file.path; });
        // If one path is listed first and third, the first is passed over, since its digest
        // describes content that has been replaced.
        if (replaced)
            continue;
        const int failed = StickFile::DigestOnStick(file.path, digest, [this, &hooks](size_t bytes) {
            m_end.recheckBytes += bytes;
            CountRead(bytes);
            EndProgress(hooks, bytes);
            return hooks.keepWaiting();
        });
        if (failed == ECANCELED)
            return Event(EndEvent::Kind::Cancelled);
        if (failed != 0)
            return Event(EndEvent::Kind::Failed, failed, 0, file.path);
        if (file.digest != digest.Hex()) {
            m_end.recheck += Clock::now() - started;
            return Event(EndEvent::Kind::CodesWrong, 0, 0, file.path);
        }
    }
    m_end.recheck += Clock::now() - started;
    return {};
}

StickCheck::EndEvent StickCheck::ReadSamples(const EndHooks& hooks)
{
    const Clock::time_point started = Clock::now();
    Md5Digest digest;
    for (; m_endNext < m_roundSamples.size(); ++m_endNext) {
        const StickSamples::Sample& sample = m_roundSamples[m_endNext];
        // A file written again since is checked in its own right.
        if (m_rewritten.count(sample.entry) != 0)
            continue;
        const std::string path = EntryLocalPath(m_destPath, m_info.list[sample.entry]);
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        int failed = file.IsOpen() ? 0 : errno;
        if (failed == 0) {
            digest.Reset();
            failed = StickFile::ReadFromStick(file.Get(), sample.offset, sample.offset + sample.length, digest,
                                              [&hooks](size_t) { return hooks.keepWaiting(); });
            digest.Final();
        }
        // Counted in full and in one go, whether or not the read got through. A sample read again
        // after a cancel is thus counted twice, which EndProgress allows for by raising the total.
        m_end.recheckBytes += sample.length;
        CountRead(sample.length);
        EndProgress(hooks, sample.length);
        if (failed == ECANCELED)
            return Event(EndEvent::Kind::Cancelled);
        // A file of the set that is gone from the same stick was lost by it.
        if (failed == ENOENT)
            failed = 0;
        else if (failed == 0 && std::memcmp(sample.digest.data(), digest.Hex(), 32) == 0)
            continue;
        // One wrong sample is enough to have an entry written again: with two samples of entry 7,
        // the second is passed over once the first has come back wrong.
        m_rewritten.insert(sample.entry);
        ++m_endNext;
        m_end.recheck += Clock::now() - started;
        // The error is 0 for a missing file as for a digest that differs; any other failure to
        // open or read keeps its errno.
        return Event(EndEvent::Kind::CameBackWrong, failed, sample.entry);
    }
    // Emptied for the next round, which has to read the samples of the files written again as
    // well.
    m_rewritten.clear();
    m_end.recheck += Clock::now() - started;
    return {};
}

void StickCheck::EndProgress(const EndHooks& hooks, uint64_t done, bool now)
{
    m_endDone += done;
    // Done must not pass the total, or the unsigned subtraction in ShareEndWork would wrap.
    m_endTotal = std::max(m_endTotal, m_endDone);
    ShareEndWork();
    const Clock::time_point at = Clock::now();
    // The interval holds back only the hook; the shared figures above are brought up to date on
    // every call.
    if (!now && at - m_endToldAt < kEndReport)
        return;
    m_endToldAt = at;
    if (hooks.progress)
        hooks.progress(m_endDone, m_endTotal);
}

void StickCheck::ShareEndWork()
{
    if (!m_options.work)
        return;
    // What is left of the round: the scratch to write while it is written, the rest to read.
    const uint64_t left = m_endTotal - m_endDone;
    // With a total of 1000, 600 done and 250 of scratch left, 400 remain: 250 to write and 150 to
    // read. The minimum keeps the reads from wrapping when less remains than the scratch.
    const uint64_t writes = std::min(left, m_scratchLeft);
    m_options.work->endWritesLeft = writes;
    m_options.work->endReadsLeft = left - writes;
    m_options.work->ending = m_endStep != EndStep::Done;
}

StickCheck::EndFigures StickCheck::End() const
{
    // The read-back keeps its own byte count, so that figure is filled into the copy at the time
    // of asking.
    EndFigures figures = m_end;
    figures.readBackBytes = m_readBack ? m_readBack->BytesRead() : 0;
    return figures;
}
