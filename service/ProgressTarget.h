#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class AutoResetEvent;
class SuspendGate;

// One chunk of a file download: created by the transfer, owned by whoever receives it.
struct ProgressRecord {
    static constexpr size_t kNameSize = 260;

    char name[kNameSize] = {}; // the local file's own name, without folders
    uint32_t total = 0;        // size of the whole file in bytes
    uint32_t count = 0;        // bytes written to the file by this chunk

    // A record about the file at localPath, named by the part after its last '/', cut to fit.
    static std::unique_ptr<ProgressRecord> About(std::string_view localPath, uint32_t total, uint32_t count);
};

// Whatever shows a download's progress: the download page, the upgrade dialog, a test or a
// benchmark. Both calls come from the downloading thread.
class ProgressReceiver {
public:
    virtual ~ProgressReceiver() = default;

    // Returns only after the record has been handled, so the downloader writes its next chunk
    // after the receiver has counted this one.
    virtual void SendProgress(std::unique_ptr<ProgressRecord> record) = 0;

    // Hands the record over and returns at once; it must never block.
    virtual void PostProgress(std::unique_ptr<ProgressRecord> record) = 0;
};

// Filled by the caller of a file download and valid for the whole call.
struct ProgressTarget {
    ProgressReceiver* receiver = nullptr; // none: no progress is reported
    AutoResetEvent* cancelEvent = nullptr; // found set: the download stops with -1
    AutoResetEvent* pauseEvent = nullptr;  // found set (cancel not set): stops with -2
    uint32_t expectedSize = 0;             // the whole file's size, copied into each record
    // Passed before the events are tested, so a paused owner freezes the transfer where it stands
    // instead of ending it.
    SuspendGate* gate = nullptr;
    // A body longer than this is refused as it arrives; 0: no limit.
    uint64_t maxBytes = 0;
    // Asked many times a second while the transfer runs: true stops it as the cancel event does.
    std::function<bool()> stop;
};
