#include "DownloadWorker.h"

#include "FileDescriptor.h"
#include "IntegrityCheck.h"
#include "ServiceRequests.h"
#include "StickScratch.h"
#include "TextFormat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Report texts keep at most 1023 bytes of what they were formatted to.
constexpr size_t kTextLimit = 1023;

// How often the worker, checking the stick at the end, tells how far that has come.
constexpr auto kEndReport = std::chrono::milliseconds(250);

// Files that came back wrong this often, or this many of them in one pass: the stick is to blame.
// The codes are extracted once more when they come back wrong, and the second time is the stick's.
constexpr int kFailuresOfOneFile = 2;
constexpr size_t kFilesThatFailed = 3;

using Clock = std::chrono::steady_clock;
using platform::FormatAtMost;

}  // namespace

DownloadWorker::DownloadWorker(Context context) : m_context(std::move(context))
{
    if (m_context.destPath.empty() || m_context.destPath.back() != '/')
        m_context.destPath += '/';
}

int DownloadWorker::Run()
{
    m_destination = m_context.destination ? m_context.destination : IdentityOf(m_context.destPath);
    // The folder must still be the one the pass was let write into: a stick unmounted a moment
    // ago leaves the bare folder it was mounted on, which is no place for the set.
    if (m_context.info.FileCount > 0 && !DestinationUnchanged())
        return LocalFailed(ENOENT, m_context.destPath).exitCode;
    m_check = std::make_unique<StickCheck>(m_context.info, m_context.destPath, m_context.gate, m_destination,
                                           StickCheck::Options {m_readBackWanted, m_scratchBytes,
                                                                m_context.progress.Work()});
    m_file.CountInto(m_check->WritersPass());
    if (m_lookAheadConnections > 0 && m_destination)
        m_lookAhead = std::make_unique<LookAhead>(m_context.info, m_context.destPath, *m_destination, m_context.gate,
                                                  m_lookAheadConnections, m_client.m_noDataSeconds, *m_check);
    const int exitCode = WalkEntries();
    m_lookAhead.reset();
    m_file.CountInto({});
    m_end = m_check->End();
    m_check.reset();
    return exitCode;
}

int DownloadWorker::WalkEntries()
{
    for (uint32_t index = 0; index < m_context.info.FileCount; ++index) {
        if (const Outcome checked = TakeVerdicts(); checked.step == Outcome::kExit)
            return checked.exitCode;
        if (const Outcome finished = Finish(index, true); finished.step == Outcome::kExit)
            return finished.exitCode;
    }
    if (const Outcome end = FinishOnStick(); end.step == Outcome::kExit)
        return end.exitCode;
    m_context.reports.PostLog("End of thread...");
    return kFinished;
}

DownloadWorker::Outcome DownloadWorker::Finish(uint32_t index, bool ahead)
{
    for (;;) {
        const Outcome outcome = Attempt(index, ahead);
        if (outcome.step == Outcome::kExit)
            return outcome;
        if (outcome.step == Outcome::kNext) {
            m_context.reports.PostEntryFinished();
            return outcome;
        }
    }
}

bool DownloadWorker::KeepWaiting()
{
    m_context.gate.Pass();
    return !m_context.cancelEvent.IsSet();
}

DownloadWorker::Outcome DownloadWorker::Attempt(uint32_t index, bool ahead)
{
    const ManifestEntry& entry = m_context.info.list[index];
    m_context.progress.SetVerifying(false);
    // A paused worker does not even begin the next attempt.
    m_context.gate.Pass();
    if (m_context.cancelEvent.IsSet())
        return Cancelled();
    // A stick pulled between two entries may leave its mount point behind as an empty folder of
    // another file system, where nothing of the download belongs.
    if (!DestinationUnchanged())
        return LocalFailed(ENOENT, m_context.destPath);
    // A flush or a close beside the download may have met the stick failing.
    if (const int failed = m_check->Failure())
        return LocalFailed(failed, m_context.destPath);
    // A stick slower than the network holds the next file back until it has given back enough.
    if (!m_check->WaitForRoom([this] { return KeepWaiting(); }))
        return {Outcome::kRetry};

    // A file the look-ahead is still fetching is waited for, paused or not, until cancel.
    LookAhead::Reached reached;
    if (ahead && m_lookAhead) {
        reached = m_lookAhead->Reach(index, [this] { return KeepWaiting(); });
        if (reached.what == LookAhead::Reached::Stopped)
            return {Outcome::kRetry};
    }

    const std::string url = ServiceRequests::MapFileUrl(m_context.info.VehicleInfo, entry.path);
    const std::string localPath = EntryLocalPath(m_context.destPath, entry);
    struct stat found {};
    if (::stat(localPath.c_str(), &found) != 0) {
        // Not there, also when something other than a folder stands in its path.
        if (errno != ENOENT && errno != ENOTDIR)
            return LocalFailed(errno, localPath);
        if (entry.isFolder)
            return MakeFolder(entry, localPath);
        return Transfer(index, url, localPath, 0, true);
    }
    // Whatever stands at a folder's place is left as it is.
    if (entry.isFolder)
        return {Outcome::kNext};
    return CheckFound(index, url, localPath, found,
                      reached.what == LookAhead::Reached::Fetched ? &reached.file : nullptr);
}

DownloadWorker::Outcome DownloadWorker::CheckFound(uint32_t index, const std::string& url, const std::string& localPath,
                                                   const struct stat& found, const LookAhead::Fetched* fetched)
{
    const ManifestEntry& entry = m_context.info.list[index];
    const auto onDisk = static_cast<uint32_t>(found.st_size);
    const auto expected = static_cast<uint32_t>(entry.size);
    if (onDisk < expected) {
        PostFound(localPath, expected, onDisk);
        return Transfer(index, url, localPath, onDisk, false);
    }
    if (onDisk > expected)
        return Discard(localPath);
    m_context.progress.SetVerifying(true);
    // What the look-ahead digested as it wrote stands for the file only while the file at the
    // path may still be the one it wrote; otherwise the file is read like any other found on disk.
    const bool fetchedAhead = fetched && fetched->file.At(localPath)
                              && fetched->size == static_cast<uint64_t>(found.st_size);
    if (fetchedAhead)
        m_context.reports.PostLog(FormatAtMost(kTextLimit, "End file download : %s, %ld", url.c_str(), 0L));
    const Check check = fetchedAhead ? (fetched->digestMatched ? Check::Passed : Check::Failed)
                                     : Verify(index, localPath);
    switch (check) {
    case Check::Passed:
        PostFound(localPath, onDisk, onDisk);
        // A file found on disk was just read from the stick; one fetched ahead was only written.
        if (fetchedAhead)
            m_check->AddWritten(index, fetched->file, fetched->size, fetched->streamStart, fetched->closed);
        return {Outcome::kNext};
    case Check::Stopped:
        // The next attempt finds the cancel event and ends with its report.
        return {Outcome::kRetry};
    case Check::Failed:
        break;
    }
    // Nothing of it was counted yet, so nothing is taken back; fetched afresh, it waits if it
    // fails again.
    return Discard(localPath);
}

DownloadWorker::Outcome DownloadWorker::MakeFolder(const ManifestEntry& entry, const std::string& localPath)
{
    if (::mkdir(localPath.c_str(), 0777) == 0)
        return {Outcome::kNext};
    const int error = errno;
    // A missing parent on the same stick is the manifest's fault, and waiting will not mend it;
    // every other refusal is the stick's.
    const bool manifestFault = (error == ENOENT || error == ENOTDIR || error == EEXIST || error == ENAMETOOLONG
                                || error == EINVAL) && DestinationUnchanged();
    if (!manifestFault)
        return LocalFailed(error, localPath);
    m_context.reports.PostError(FormatAtMost(kTextLimit, "폴더 생성에 실패했습니다 : %s, %d", entry.path, error));
    return {Outcome::kExit, kFolderFailed};
}

DownloadWorker::Outcome DownloadWorker::Transfer(uint32_t index, const std::string& url, const std::string& localPath,
                                                 uint64_t offset, bool fresh)
{
    const ManifestEntry& entry = m_context.info.list[index];
    if (const int failed = m_file.Open(localPath, offset, index))
        return LocalFailed(failed, localPath);
    // The stick may have gone between the look at the destination and the open; a file made in
    // whatever is mounted there now, or in the folder left behind, goes again at once.
    if (!m_file.KeptOn(m_destination->device))
        return LocalFailed(ENOENT, m_context.destPath);
    if (offset != 0) {
        // The part already there is digested as the stick holds it, so that the whole file is
        // checked the moment the rest has come: an older part that is not what the host has
        // fails like a fresh file would.
        m_context.progress.SetVerifying(true);
        const int held = m_file.DigestHeldPart([this](size_t bytes) {
            m_check->CountRead(bytes);
            return KeepWaiting();
        });
        m_context.progress.SetVerifying(false);
        if (held != 0) {
            m_file.Finish(false);
            return held == ECANCELED ? Outcome {Outcome::kRetry} : LocalFailed(held, localPath);
        }
    }
    m_check->Begin(index, m_file);
    ProgressTarget target;
    target.receiver = &m_context.reports;
    target.cancelEvent = &m_context.cancelEvent;
    target.pauseEvent = &m_context.pauseEvent;
    target.expectedSize = static_cast<uint32_t>(entry.size);
    target.gate = &m_context.gate;
    const int32_t result = m_client.DownloadFile(url, m_file, &target);
    if (fresh)
        m_context.reports.PostLog(
            FormatAtMost(kTextLimit, "End file download : %s, %ld", url.c_str(), static_cast<long>(result)));
    if (result == 0)
        return Finished(index, url, localPath);

    m_check->Abandon(index);
    switch (result) {
    case HttpClient::kCancelled:
        m_context.reports.PostLog(fresh ? "Cancel event occurred - 1." : "Cancel event occurred - 2.");
        return {Outcome::kExit, kCancelledInTransfer};
    case HttpClient::kPaused:
        // The retry finds the partial file and counts its bytes again, so they are taken back here.
        m_context.reports.PostLog(fresh ? "Pause event occurred - 1." : "Pause event occurred - 2.");
        m_context.reports.SendTakeBack();
        return {Outcome::kRetry};
    default:
        break;
    }
    if (m_client.LocalError() != 0)
        return LocalFailed(m_client.LocalError(), localPath);
    if (result == CURLE_RANGE_ERROR && offset != 0) {
        // The host will not send the rest: the part on disk goes, and the file comes afresh.
        m_context.reports.SendTakeBack();
        return Discard(localPath);
    }
    return RetryAfterWait(
        FormatAtMost(kTextLimit, "File download error : %s, %ld", url.c_str(), static_cast<long>(result)));
}

DownloadWorker::Outcome DownloadWorker::Finished(uint32_t index, const std::string& url, const std::string& localPath)
{
    const ManifestEntry& entry = m_context.info.list[index];
    // A file whose length is not the manifest's cannot be the file, whatever its digest text.
    struct stat written {};
    if (::stat(localPath.c_str(), &written) != 0) {
        m_check->Abandon(index);
        return LocalFailed(errno, localPath);
    }
    Check check = Check::Failed;
    if (static_cast<uint32_t>(written.st_size) == static_cast<uint32_t>(entry.size)) {
        m_context.progress.SetVerifying(true);
        check = m_file.Digest().empty()          ? Verify(index, localPath)
                : DigestMatchesEntry(m_file.Digest().c_str(), entry) ? Check::Passed
                                                                     : Check::Failed;
    }
    if (check == Check::Passed) {
        m_check->Whole(index, m_file, static_cast<uint64_t>(written.st_size));
        return {Outcome::kNext};
    }
    m_check->Abandon(index);
    // The count lets go of the file before the file goes; a check stopped by cancel keeps it.
    m_context.reports.SendTakeBack();
    if (check == Check::Stopped)
        return {Outcome::kRetry};
    if (const Outcome discarded = Discard(localPath); discarded.step == Outcome::kExit)
        return discarded;
    // A host that serves the wrong bytes will likely serve them again: the next try waits like
    // one after a network error, rather than asking again at once, without end.
    return RetryAfterWait(FormatAtMost(kTextLimit, "File check error : %s, %llu, %s", url.c_str(),
                                       static_cast<unsigned long long>(written.st_size),
                                       m_file.Digest().empty() ? "-" : m_file.Digest().c_str()));
}

DownloadWorker::Outcome DownloadWorker::Discard(const std::string& localPath)
{
    if (::unlink(localPath.c_str()) != 0 && errno != ENOENT)
        return LocalFailed(errno, localPath);
    return {Outcome::kRetry};
}

DownloadWorker::Outcome DownloadWorker::RetryAfterWait(const std::string& text)
{
    if (!m_context.reports.PageExists())
        return {Outcome::kNext};
    m_context.reports.PostError(text);
    m_context.gate.Sleep(std::chrono::milliseconds(m_client.m_timeoutMs));
    return {Outcome::kRetry};
}

DownloadWorker::Outcome DownloadWorker::LocalFailed(int error, const std::string& localPath)
{
    // A file standing where the manifest wants a folder is not mended by starting over, as a
    // folder taken away is; the owner has to clear it. An I/O error may be the stick being pulled,
    // which is looked at before it is called damaged.
    const auto keepWatching = [this] { return !m_context.cancelEvent.IsSet(); };
    const LocalFailure failure = error == ENOTDIR && DestinationUnchanged() ? LocalFailure::CannotWrite
                                 : m_check ? m_check->Judge(error, localPath, keepWatching)
                                           : StickFailure(error, m_context.destPath, m_destination, keepWatching);
    const std::string text =
        error == StickCheck::kRoomLost
            ? FormatAtMost(kTextLimit, "Free room lost : %s", m_context.destPath.c_str())
            : FormatAtMost(kTextLimit, "File write error : %s, %d", localPath.c_str(), error);
    if (EndsPass(failure))
        return PassEnded(failure, text);
    // The gate closes before the page hears of it, so the worker is held however quickly the
    // owner answers; resuming opens it, and the entry is tried again from what is on disk.
    m_context.gate.Suspend();
    m_context.progress.SetPaused(true);
    m_context.reports.PostLocalFailure(failure, text);
    m_context.gate.Pass();
    return {Outcome::kRetry};
}

DownloadWorker::Outcome DownloadWorker::PassEnded(LocalFailure failure, const std::string& text)
{
    // A stick that does not keep what it is given, or that is gone, holds only what came back
    // from it: a file that has not come back yet, one written again after it came back wrong among
    // them, counts no more, so that the held page shows what the stick holds.
    if (m_check) {
        for (const uint32_t index : m_check->Unconfirmed())
            m_context.reports.SendTakeBackFinished(static_cast<uint32_t>(m_context.info.list[index].size));
    }
    m_context.reports.PostLocalFailure(failure, text);
    return {Outcome::kExit, failure == LocalFailure::Gone ? kDestinationGone : kStickDamaged};
}

bool DownloadWorker::DestinationUnchanged() const
{
    return m_destination && StillFolder(m_context.destPath, *m_destination);
}

DownloadWorker::Check DownloadWorker::Verify(uint32_t index, const std::string& localPath)
{
    // A long check stands still while paused and gives way at once to a cancel.
    bool stopped = false;
    const bool passed = m_check->VerifyFound(index, localPath, m_digest, [this, &stopped](size_t) {
        stopped = !KeepWaiting();
        return !stopped;
    });
    if (stopped)
        return Check::Stopped;
    return passed ? Check::Passed : Check::Failed;
}

void DownloadWorker::PostFound(const std::string& localPath, uint32_t total, uint32_t count)
{
    m_context.reports.PostProgress(ProgressRecord::About(localPath, total, count));
}

DownloadWorker::Outcome DownloadWorker::TakeVerdicts()
{
    for (const ReadBack::Verdict& verdict : m_check->TakeVerdicts()) {
        if (const Outcome again = CameBackWrong(verdict.index, verdict.error); again.step == Outcome::kExit)
            return again;
    }
    return {Outcome::kNext};
}

DownloadWorker::Outcome DownloadWorker::CameBackWrong(uint32_t index, int error)
{
    const ManifestEntry& entry = m_context.info.list[index];
    // The file is not done, whatever comes of it: the count lets go of it before it goes.
    m_context.reports.SendTakeBackFinished(static_cast<uint32_t>(entry.size));
    const std::string localPath = EntryLocalPath(m_context.destPath, entry);
    if (error != 0) {
        // A file that could not be read at all says nothing about what the stick keeps; once
        // the owner has dealt with the stick, it is written again.
        if (const Outcome failed = LocalFailed(error, localPath); failed.step == Outcome::kExit)
            return failed;
    } else {
        const std::string text = FormatAtMost(kTextLimit, "Read back error : %s", localPath.c_str());
        const int failures = ++m_readBackFailures[index];
        if (failures >= kFailuresOfOneFile || m_readBackFailures.size() >= kFilesThatFailed)
            return PassEnded(LocalFailure::Damaged, text);
        m_context.reports.PostLog(text);
    }
    return WriteAgain(index);
}

DownloadWorker::Outcome DownloadWorker::WriteAgain(uint32_t index)
{
    const std::string localPath = EntryLocalPath(m_context.destPath, m_context.info.list[index]);
    if (::unlink(localPath.c_str()) != 0 && errno != ENOENT) {
        if (const Outcome failed = LocalFailed(errno, localPath); failed.step == Outcome::kExit)
            return failed;
    }
    return Finish(index, false);
}

DownloadWorker::Outcome DownloadWorker::FinishOnStick()
{
    if (const Outcome codes = FetchCodes(); codes.step == Outcome::kExit)
        return codes;
    KnowCodes();
    const StickCheck::EndHooks hooks {
        [this] { return KeepWaiting(); },
        [this](bool on) { m_context.reports.PostFlushing(on); },
        [this](uint64_t done, uint64_t total) { m_context.reports.PostCheckingStick(done, total); },
    };
    for (;;) {
        const StickCheck::EndEvent event = m_check->RunEnd(hooks);
        Outcome outcome {Outcome::kNext};
        switch (event.kind) {
        case StickCheck::EndEvent::Kind::Done:
            TellUnchecked();
            return {Outcome::kNext};
        case StickCheck::EndEvent::Kind::Cancelled:
            return Cancelled();
        case StickCheck::EndEvent::Kind::Failed:
            outcome = LocalFailed(event.error, event.path);
            break;
        case StickCheck::EndEvent::Kind::CameBackWrong:
            outcome = CameBackWrong(event.entry, event.error);
            break;
        case StickCheck::EndEvent::Kind::CodesWrong:
            outcome = ExtractCodesAgain();
            break;
        }
        if (outcome.step == Outcome::kExit)
            return outcome;
    }
}

void DownloadWorker::TellUnchecked()
{
    const EndFigures end = m_check->End();
    if (end.uncheckedBytes == 0 || !m_readBackWanted)
        return;
    // The stick's own memory may have given back the last bytes written: how much is said.
    m_context.reports.PostLog(FormatAtMost(kTextLimit,
                                           "Scratch write short of room : %s, %llu of %llu; last %llu bytes written "
                                           "checked only as far as the stick's own memory lets",
                                           m_context.destPath.c_str(), static_cast<unsigned long long>(end.scratchBytes),
                                           static_cast<unsigned long long>(m_scratchBytes),
                                           static_cast<unsigned long long>(end.uncheckedBytes)));
}

void DownloadWorker::KnowCodes()
{
    if (!m_codes)
        return;
    std::vector<StickCheck::KnownFile> known;
    const std::string folder = CodeArchiveFolder(m_context.destPath) + "/";
    for (const ExtractedFile& file : m_codes->files)
        known.push_back({folder + file.path, file.digest});
    m_check->SetKnownFiles(std::move(known));
}

DownloadWorker::Outcome DownloadWorker::ExtractCodesAgain()
{
    const std::string folder = CodeArchiveFolder(m_context.destPath);
    if (const Outcome again = CodesCameBackWrong(folder); again.step == Outcome::kExit)
        return again;
    bool stickFailed = false;
    std::vector<ExtractedFile> files;
    if (const int failed = ExtractZipBytes(m_codes->zip, folder, &stickFailed, &files); failed != 0)
        return LocalFailed(failed, folder);
    m_codes->files = std::move(files);
    KnowCodes();
    return {Outcome::kNext};
}

DownloadWorker::Outcome DownloadWorker::Cancelled()
{
    m_context.cancelEvent.Reset();
    m_context.reports.PostLog("Cancel event occurred.");
    return {Outcome::kExit, kFinished};
}

DownloadWorker::Outcome DownloadWorker::FetchCodes()
{
    if (m_archiveVin.empty())
        return {Outcome::kNext};
    ProgressTarget target;
    target.cancelEvent = &m_context.cancelEvent;
    target.pauseEvent = &m_context.pauseEvent;
    target.gate = &m_context.gate;
    for (;;) {
        m_context.gate.Pass();
        if (m_context.cancelEvent.IsSet())
            return Cancelled();
        ArchiveOutcome archive = FetchCodeArchive(m_context.info.VehicleInfo, m_archiveVin, m_context.destPath, &target);
        switch (archive.kind) {
        case ArchiveOutcome::Kind::Done:
            m_codes = std::move(archive);
            return {Outcome::kNext};
        case ArchiveOutcome::Kind::Refused:
            // The service's own failure: the owner is told, and nothing more is done.
            m_refusal = archive.text;
            return {Outcome::kExit, kArchiveRefused};
        case ArchiveOutcome::Kind::Cancelled:
            m_context.reports.PostLog("Cancel event occurred - 1.");
            return {Outcome::kExit, kCancelledInTransfer};
        case ArchiveOutcome::Kind::Paused:
            m_context.reports.PostLog("Pause event occurred - 1.");
            break;
        case ArchiveOutcome::Kind::StickFailed:
            if (const Outcome failed = LocalFailed(archive.code, CodeArchiveFolder(m_context.destPath));
                failed.step == Outcome::kExit)
                return failed;
            break;
        case ArchiveOutcome::Kind::CameBackWrong:
            if (const Outcome again = CodesCameBackWrong(CodeArchiveZip(m_context.destPath, m_archiveVin));
                again.step == Outcome::kExit)
                return again;
            break;
        case ArchiveOutcome::Kind::NetworkFailed:
            // Waited out like a map file's, however often the network fails.
            if (const Outcome waited = RetryAfterWait(FormatAtMost(kTextLimit, "File download error : %s, %ld",
                                                                   archive.url.c_str(), static_cast<long>(archive.code)));
                waited.step != Outcome::kRetry)
                return waited;
            break;
        }
    }
}

DownloadWorker::Outcome DownloadWorker::CodesCameBackWrong(const std::string& path)
{
    const std::string text = FormatAtMost(kTextLimit, "Read back error : %s", path.c_str());
    if (++m_codesFailures >= kFailuresOfOneFile)
        return PassEnded(LocalFailure::Damaged, text);
    m_context.reports.PostLog(text);
    return {Outcome::kRetry};
}
