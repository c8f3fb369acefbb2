#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Closes the files a pass has written, beside the download. The desktop mounts FAT sticks with
// `flush`, under which the kernel writes out a file's inode and the FAT at every close of a file
// opened for writing and then waits a tenth of a second: closed in line, a set of thousands of
// small files would spend minutes in its closes. Here up to kClosers of them wait at once, and no
// more than kMaxWaiting wait for a closer, so that a stick slower than its closes holds the
// writers back rather than open files pile up.
class StickCloser final {
public:
    static constexpr size_t kClosers = 32;
    static constexpr size_t kMaxWaiting = 256;

    // How a file's close went, for whoever must not read the file or count it settled before.
    class Ticket final {
    public:
        bool Done() const { return m_done.load(); }
        // The errno of the close; 0 while not done.
        int Error() const { return m_error.load(); }

    private:
        friend class StickCloser;
        std::atomic<bool> m_done {false};
        std::atomic<int> m_error {0};
    };

    StickCloser();
    StickCloser(const StickCloser&) = delete;
    StickCloser& operator=(const StickCloser&) = delete;
    // Closes what is still waiting, then ends the closers.
    ~StickCloser();

    // Takes fd to close; waits while kMaxWaiting files wait already.
    std::shared_ptr<const Ticket> Close(int fd);
    // Waits until every file handed over so far is closed. The errno of the first close that
    // failed since the last call, or 0.
    int WaitForAll();

private:
    struct Waiting {
        int fd;
        std::shared_ptr<Ticket> ticket;
    };

    void Run();

    std::mutex m_mutex; // guards everything below
    // The closers wait for work on one, one woken a file; whoever waits for room or for every
    // close on the other.
    std::condition_variable m_work;
    std::condition_variable m_room;
    std::deque<Waiting> m_waiting;
    size_t m_closing = 0;
    int m_firstError = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
