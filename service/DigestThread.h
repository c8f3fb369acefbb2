#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

class Md5Digest;

// Hashes one block at a time on a thread of its own, so that a transfer receives and writes the
// next block while the digest takes in this one: on two cores a large file then costs about the
// larger of the two instead of their sum. The thread starts with the first block.
class DigestThread final {
public:
    DigestThread() = default;
    DigestThread(const DigestThread&) = delete;
    DigestThread& operator=(const DigestThread&) = delete;
    ~DigestThread();

    // Waits for the block before, then hands this one over and returns; data must stay unchanged
    // until the next Feed or Wait has returned.
    void Feed(Md5Digest& digest, const char* data, size_t count);

    // Returns once every block handed over is in its digest.
    void Wait();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Md5Digest* m_digest = nullptr; // the block waiting or being hashed; null when idle
    const char* m_data = nullptr;
    size_t m_count = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
