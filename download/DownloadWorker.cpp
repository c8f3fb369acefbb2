#include "DownloadWorker.h"

#include "IntegrityCheck.h"
#include "ServiceRequests.h"
#include "TextFormat.h"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Report texts keep at most 1023 bytes of what they were formatted to.
constexpr size_t kTextLimit = 1023;

using platform::FormatAtMost;

}  // namespace

DownloadWorker::DownloadWorker(Context context) : m_context(std::move(context))
{
    if (m_context.destPath.empty() || m_context.destPath.back() != '/')
        m_context.destPath += '/';
}

int DownloadWorker::Run()
{
    m_destination = IdentityOf(m_context.destPath);
    if (!m_destination && m_context.info.FileCount > 0)
        return LocalFailed(ENOENT, m_context.destPath).exitCode;
    if (m_lookAheadConnections > 0)
        m_lookAhead = std::make_unique<LookAhead>(m_context.info, m_context.destPath, m_context.gate,
                                                  m_lookAheadConnections, m_client.m_noDataSeconds);
    const int exitCode = WalkEntries();
    m_lookAhead.reset();
    return exitCode;
}

int DownloadWorker::WalkEntries()
{
    const UpdateInfo& info = m_context.info;
    for (uint32_t finished = 0; finished < info.FileCount;) {
        const Outcome outcome = Attempt(finished);
        if (outcome.step == Outcome::kExit)
            return outcome.exitCode;
        if (outcome.step == Outcome::kNext) {
            m_context.reports.PostEntryFinished();
            ++finished;
        }
    }
    m_context.reports.PostLog("End of thread...");
    return kFinished;
}

DownloadWorker::Outcome DownloadWorker::Attempt(uint32_t index)
{
    const ManifestEntry& entry = m_context.info.list[index];
    m_context.progress.SetVerifying(false);
    // A paused worker does not even begin the next attempt.
    m_context.gate.Pass();
    if (m_context.cancelEvent.TestAndClear()) {
        m_context.reports.PostLog("Cancel event occurred.");
        return {Outcome::kExit, kFinished};
    }
    // A stick pulled between two entries may leave its mount point behind as an empty folder of
    // another file system, where nothing of the download belongs.
    if (!DestinationUnchanged())
        return LocalFailed(ENOENT, m_context.destPath);

    // A file the look-ahead is still fetching is waited for, paused or not, until cancel.
    LookAhead::Reached ahead;
    if (m_lookAhead) {
        ahead = m_lookAhead->Reach(index, [this] {
            m_context.gate.Pass();
            return !m_context.cancelEvent.IsSet();
        });
        if (ahead.what == LookAhead::Reached::Stopped)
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
        return Transfer(entry, url, localPath, 0, true);
    }
    // Whatever stands at a folder's place is left as it is.
    if (entry.isFolder)
        return {Outcome::kNext};
    return CheckFound(entry, url, localPath, found, ahead.what == LookAhead::Reached::Fetched ? &ahead.file : nullptr);
}

DownloadWorker::Outcome DownloadWorker::CheckFound(const ManifestEntry& entry, const std::string& url,
                                                   const std::string& localPath, const struct stat& found,
                                                   const LookAhead::Fetched* ahead)
{
    const auto onDisk = static_cast<uint32_t>(found.st_size);
    const auto expected = static_cast<uint32_t>(entry.size);
    if (onDisk < expected) {
        PostFound(localPath, expected, onDisk);
        return Transfer(entry, url, localPath, onDisk, false);
    }
    if (onDisk > expected)
        return Discard(localPath);
    m_context.progress.SetVerifying(true);
    // What the look-ahead digested as it wrote stands for the file only while the file at the
    // path is still the one it wrote; otherwise the file is read like any other found on disk.
    const bool fetchedAhead = ahead && ahead->device == found.st_dev && ahead->inode == found.st_ino
                              && ahead->size == static_cast<uint64_t>(found.st_size);
    if (fetchedAhead)
        m_context.reports.PostLog(FormatAtMost(kTextLimit, "End file download : %s, %ld", url.c_str(), 0L));
    const Check check = fetchedAhead ? (ahead->digestMatched ? Check::Passed : Check::Failed)
                                     : Verify(entry, localPath, false);
    switch (check) {
    case Check::Passed:
        PostFound(localPath, onDisk, onDisk);
        return {Outcome::kNext};
    case Check::Stopped:
        // The next attempt finds the cancel event and ends with its report.
        return {Outcome::kRetry};
    case Check::Failed:
        break;
    }
    // Nothing of it was counted yet, so nothing is taken back.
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

DownloadWorker::Outcome DownloadWorker::Transfer(const ManifestEntry& entry, const std::string& url,
                                                 const std::string& localPath, uint64_t offset, bool fresh)
{
    ProgressTarget target;
    target.receiver = &m_context.reports;
    target.cancelEvent = &m_context.cancelEvent;
    target.pauseEvent = &m_context.pauseEvent;
    target.expectedSize = static_cast<uint32_t>(entry.size);
    target.gate = &m_context.gate;
    target.writtenDigest = &m_digest;
    const int32_t result = m_client.DownloadFile(url, localPath, offset, &target);
    if (fresh)
        m_context.reports.PostLog(
            FormatAtMost(kTextLimit, "End file download : %s, %ld", url.c_str(), static_cast<long>(result)));

    switch (result) {
    case 0:
        return Finished(entry, localPath, offset == 0);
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
    if (!m_context.reports.PageExists())
        return {Outcome::kNext};
    m_context.reports.PostError(
        FormatAtMost(kTextLimit, "File download error : %s, %ld", url.c_str(), static_cast<long>(result)));
    m_context.gate.Sleep(std::chrono::milliseconds(m_client.m_timeoutMs));
    return {Outcome::kRetry};
}

DownloadWorker::Outcome DownloadWorker::Finished(const ManifestEntry& entry, const std::string& localPath,
                                                 bool digestedWhileWriting)
{
    // A file whose length is not the manifest's cannot be the file, whatever its digest text.
    struct stat written {};
    if (::stat(localPath.c_str(), &written) != 0)
        return LocalFailed(errno, localPath);
    Check check = Check::Failed;
    if (static_cast<uint32_t>(written.st_size) == static_cast<uint32_t>(entry.size)) {
        // A resumed file is checked like a fresh one: its older part may not be what the server has.
        m_context.progress.SetVerifying(true);
        check = Verify(entry, localPath, digestedWhileWriting);
    }
    if (check == Check::Passed)
        return {Outcome::kNext};
    // The count lets go of the file before the file goes; a check stopped by cancel keeps it.
    m_context.reports.SendTakeBack();
    return check == Check::Stopped ? Outcome {Outcome::kRetry} : Discard(localPath);
}

DownloadWorker::Outcome DownloadWorker::Discard(const std::string& localPath)
{
    if (::unlink(localPath.c_str()) != 0 && errno != ENOENT)
        return LocalFailed(errno, localPath);
    return {Outcome::kRetry};
}

DownloadWorker::Outcome DownloadWorker::LocalFailed(int error, const std::string& localPath)
{
    LocalFailure failure = LocalFailure::Gone;
    if (DestinationUnchanged()) {
        // A file standing where the manifest wants a folder is not mended by starting over, as a
        // folder taken away is; the owner has to clear it.
        failure = error == ENOTDIR ? LocalFailure::CannotWrite : LocalFailureOf(error);
    }
    const std::string text = FormatAtMost(kTextLimit, "File write error : %s, %d", localPath.c_str(), error);
    if (failure == LocalFailure::Gone) {
        m_context.reports.PostLocalFailure(failure, text);
        return {Outcome::kExit, kDestinationGone};
    }
    // The gate closes before the page hears of it, so the worker is held however quickly the
    // owner answers; resuming opens it, and the entry is tried again from what is on disk.
    m_context.gate.Suspend();
    m_context.progress.SetPaused(true);
    m_context.reports.PostLocalFailure(failure, text);
    m_context.gate.Pass();
    return {Outcome::kRetry};
}

bool DownloadWorker::DestinationUnchanged() const
{
    return m_destination && IdentityOf(m_context.destPath) == m_destination;
}

DownloadWorker::Check DownloadWorker::Verify(const ManifestEntry& entry, const std::string& localPath,
                                             bool digestedWhileWriting)
{
    if (digestedWhileWriting) {
        m_digest.Final();
        return DigestMatchesEntry(m_digest.Hex(), entry) ? Check::Passed : Check::Failed;
    }
    // A long check stands still while paused and gives way at once to a cancel.
    bool stopped = false;
    const bool passed = VerifyEntryFile(localPath, entry, m_digest, [this, &stopped](size_t) {
        m_context.gate.Pass();
        stopped = m_context.cancelEvent.IsSet();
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
