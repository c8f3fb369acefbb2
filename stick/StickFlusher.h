#pragma once

#include "WriteStream.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Flushes the stick's file system (syncfs) beside the download, every kStep of the pass's stream
// or every kEvery while anything was written: only then is a byte on the device rather than in
// the PC's memory, which the read-back's rule counts on, and a stick pulled out loses at most what
// came after the last flush. On FAT that includes the folders' entries of the files closed
// meanwhile, which otherwise reach the stick only when the kernel gets round to them.
class StickFlusher final {
public:
    static constexpr uint64_t kStep = 32ull << 20;
    static constexpr std::chrono::seconds kEvery {2};

    // folder and stream must outlive the object.
    StickFlusher(const std::string& folder, WriteStream& stream);
    StickFlusher(const StickFlusher&) = delete;
    StickFlusher& operator=(const StickFlusher&) = delete;
    ~StickFlusher();

    // The errno of the first flush that failed, or 0; the stream counts nothing on the device
    // after it.
    int Failure() const;

private:
    void Run();

    const std::string& m_folder;
    WriteStream& m_stream;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    int m_failure = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
