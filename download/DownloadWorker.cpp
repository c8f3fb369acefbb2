#include "DownloadWorker.h"

#include "IntegrityCheck.h"
#include "ServiceRequests.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Report texts keep at most 1023 bytes of what they were formatted to.
template <typename... Args>
std::string Text(const char* format, Args... args)
{
    char text[1024];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

DownloadWorker::DownloadWorker(Context context) : m_context(std::move(context))
{
    if (m_context.destPath.empty() || m_context.destPath.back() != '/')
        m_context.destPath += '/';
}

int DownloadWorker::Run()
{
    const UpdateInfo& info = m_context.info;
    for (uint32_t finished = 0; finished < info.FileCount;) {
        const Outcome outcome = Attempt(info.list[finished]);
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

DownloadWorker::Outcome DownloadWorker::Attempt(const ManifestEntry& entry)
{
    m_context.progress.SetVerifying(false);
    // A paused worker does not even begin the next attempt.
    m_context.gate.Pass();
    if (m_context.cancelEvent.TestAndClear()) {
        m_context.reports.PostLog("Cancel event occurred.");
        return {Outcome::kExit, kFinished};
    }

    const std::string url = ServiceRequests::MapFileUrl(m_context.info.VehicleInfo, entry.path);
    const std::string localPath = EntryLocalPath(m_context.destPath, entry);
    struct stat found {};
    if (::stat(localPath.c_str(), &found) != 0) {
        if (entry.isFolder)
            return MakeFolder(entry, localPath);
        return Transfer(entry, url, localPath, 0, true);
    }
    // Whatever stands at a folder's place is left as it is.
    if (entry.isFolder)
        return {Outcome::kNext};

    const auto onDisk = static_cast<uint32_t>(found.st_size);
    const auto expected = static_cast<uint32_t>(entry.size);
    if (onDisk < expected) {
        PostFound(localPath, expected, onDisk);
        return Transfer(entry, url, localPath, onDisk, false);
    }
    if (onDisk > expected) {
        ::unlink(localPath.c_str());
        return {Outcome::kRetry};
    }
    m_context.progress.SetVerifying(true);
    if (!Verify(entry, localPath, false)) {
        // Nothing of it was counted yet, so nothing is taken back.
        ::unlink(localPath.c_str());
        return {Outcome::kRetry};
    }
    PostFound(localPath, onDisk, onDisk);
    return {Outcome::kNext};
}

DownloadWorker::Outcome DownloadWorker::MakeFolder(const ManifestEntry& entry, const std::string& localPath)
{
    if (::mkdir(localPath.c_str(), 0777) == 0)
        return {Outcome::kNext};
    m_context.reports.PostError(Text("폴더 생성에 실패했습니다 : %s, %d", entry.path, errno));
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
        m_context.reports.PostLog(Text("End file download : %s, %ld", url.c_str(), static_cast<long>(result)));

    switch (result) {
    case 0:
        // A resumed file is checked like a fresh one: its older part may not be what the server has.
        m_context.progress.SetVerifying(true);
        if (Verify(entry, localPath, offset == 0))
            return {Outcome::kNext};
        // The count lets go of the file before the file goes.
        m_context.reports.SendTakeBack();
        ::unlink(localPath.c_str());
        return {Outcome::kRetry};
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
    if (!m_context.reports.PageExists())
        return {Outcome::kNext};
    m_context.reports.PostError(Text("File download error : %s, %ld", url.c_str(), static_cast<long>(result)));
    m_context.gate.Sleep(std::chrono::milliseconds(m_client.m_timeoutMs));
    return {Outcome::kRetry};
}

bool DownloadWorker::Verify(const ManifestEntry& entry, const std::string& localPath, bool digestedWhileWriting)
{
    if (digestedWhileWriting) {
        m_digest.Final();
        return DigestMatchesEntry(m_digest.Hex(), entry);
    }
    return VerifyEntryFile(localPath, entry, m_digest, [this](size_t) { m_context.gate.Pass(); });
}

void DownloadWorker::PostFound(const std::string& localPath, uint32_t total, uint32_t count)
{
    m_context.reports.PostProgress(ProgressRecord::About(localPath, total, count));
}
