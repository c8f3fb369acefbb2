#pragma once

#include "Destination.h"
#include "DownloadProgress.h"
#include "ProgressTarget.h"
#include "Completion.h"
#include "StickEject.h"

#include <cstdint>
#include <string>

// What the owner may do on the download page now.
struct DownloadControls {
    bool pauseShown = true;    // the pause button is there at all
    bool resumeLook = false;   // it shows its resume look
    bool resetEnabled = false;
    bool exitEnabled = false;
    bool done = false;         // the picture that says the download is complete
    bool operator==(const DownloadControls&) const = default;
};

// A front end of the download: the download page, or the command-line download. The
// DownloadController decides what the download does next and tells its front end what to show
// through this; the front end only draws, logs, and passes the owner's commands back. Every call
// comes on the front end's own thread.
class DownloadView {
public:
    // A pass over the manifest begins, of totalSize bytes in all.
    virtual void BeginPass(uint64_t totalSize) = 0;
    // A chunk written, or a file found on disk, credited as credit says.
    virtual void ShowProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) = 0;
    // The timer's figures, or those of a count that changed between two ticks: the percentage,
    // the overall bar and the remaining size go together.
    virtual void ShowFigures(const DownloadProgress::Figures& figures) = 0;
    virtual void ShowStatus(const std::string& text) = 0;
    // The current file's bar at fileDone of fileTotal bytes (empty for fileTotal 0).
    virtual void ShowFileBar(uint64_t fileDone, uint64_t fileTotal) = 0;
    virtual void ShowControls(const DownloadControls& controls) = 0;
    // A line for the activity log.
    virtual void Log(const std::string& text) = 0;
    // A line for the activity log about a failed attempt, which will be retried.
    virtual void LogError(const std::string& text) = 0;

    // The download stands still for the stick, for the reason its status already shows; told once.
    virtual void TellHold(LocalFailure failure) = 0;
    // The worker gave up, for the reason the status line shows (text).
    virtual void TellGaveUp(const std::string& text) = 0;
    // The stick came back mounted elsewhere: the download goes on in the same folder of it, there.
    virtual void ShowFolder(const std::string& folder) = 0;
    // A failure the owner has to acknowledge.
    virtual void TellFailure(const std::string& text) = 0;
    // Everything is on the stick and reported, and the stick ejected as the notice says: the
    // owner is told, with what the end could not check, and the program then does what the owner
    // chose for the end.
    virtual void TellComplete(const CompletionNotice& notice) = 0;
    // The owner asked to close, and it is safe now.
    virtual void Close() = 0;
    // The owner's reset, which waited for everything written to reach the stick, may go on now.
    virtual void ResetWhenSaved() = 0;

    // Whether the one-second timer calls DownloadController::Tick.
    virtual void SetTicking(bool on) = 0;
    // Whether the PC is kept from sleeping: while the download works.
    virtual void KeepAwake(bool on) = 0;

protected:
    ~DownloadView() = default;
};
