#pragma once

#include "Destination.h"
#include "DownloadProgress.h"
#include "ProgressTarget.h"

#include <string>

// What the download page does with the download worker's reports. Each call comes on the
// page's own thread, in the order the worker made the reports, after the counters in
// DownloadProgress have taken it in; the page only shows and logs. Tests, benchmarks and the
// headless front end stand in for the page through this interface.
class DownloadPage {
public:
    // A chunk written, or a file found on disk, credited as `credit` says.
    virtual void OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) = 0;

    // A transfer error or a folder that could not be made: log the text and show
    // DownloadProgress::kNetworkErrorText. The current file's credit is already taken back.
    virtual void OnDownloadError(const std::string& text) = 0;

    // A line for the activity log.
    virtual void OnDownloadLog(const std::string& text) = 0;

    // The destination refused: log the text, show the failure's status and, once, its message.
    // The current file's credit is already taken back. For NoRoom, CannotWrite and TooLarge the
    // worker stands paused until resumed; for Gone and Damaged it ends next, and a new pass may
    // start once a stick is usable again.
    virtual void OnLocalFailure(LocalFailure failure, const std::string& text) = 0;

    // Every entry is in, and what the stick holds is being checked past its caches (the last
    // files, the codes, a sample of the whole pass): done of total bytes so far.
    virtual void OnCheckingStick(uint64_t read, uint64_t total) = 0;

    // Everything written is being sent on to the stick (on), which may take long on a slow one,
    // or has been (off).
    virtual void OnFlushingStick(bool on) = 0;

    // The worker has returned, with 0 (every entry finished and read back, or cancelled between
    // entries), 1 (a folder could not be made), 2 (the destination is gone), 3 (the stick is
    // damaged), 4 (the service's code archive is not to be had) or -1 (cancelled during a
    // transfer). Nothing comes after it.
    virtual void OnWorkerEnded(int exitCode) = 0;

protected:
    ~DownloadPage() = default;
};
