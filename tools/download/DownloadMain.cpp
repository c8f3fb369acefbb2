// The download engine without the wizard: fetches every entry of a manifest into a folder the
// way the download page does, printing the worker's reports. Used to try the engine on a file
// host, by the test that kills a download mid-way, and by the benchmarks.

#include "Destination.h"
#include "DownloadPage.h"
#include "DownloadProgress.h"
#include "DownloadSession.h"
#include "DownloadWorker.h"
#include "HttpClient.h"
#include "TaskQueue.h"
#include "UpdateInfo.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kUsage =
    "usage: tovek-download --manifest FILE --dest DIR --host URL --src SRC --ver VER\n"
    "                      [--retry-wait-ms N] [--no-data-seconds N] [--look-ahead N]\n"
    "                      [--progress]\n"
    "  Downloads every folder and file of the manifest (a data.json) into DIR from\n"
    "  HOST/SRC/VER/<path>, resuming partial files and checking every file's MD5; N more\n"
    "  connections (default 4, 0: none) fetch the small files just ahead.\n"
    "  Prints each log and error report (with --progress each progress report too), then\n"
    "  \"peak memory P KiB\" and last \"done D of T bytes, F of N entries, exit E, read back R\n"
    "  bytes\", where R counts what the process read from files while downloading and P is\n"
    "  its largest resident size. Exit status 0 when everything arrived and is on the device.\n"
    "  When DIR refuses (full, write-protected, gone) it prints \"hold no-room|cannot-write|gone\n"
    "  TEXT\" and waits: SIGUSR1 goes on; a folder that was gone is also taken up again by\n"
    "  itself once it is back, with a new pass from the first entry.\n"
    "  SIGUSR2 pauses as the page's pause button does (\"paused\" once the download stands\n"
    "  still) and the next SIGUSR2 resumes it (\"resumed\").\n";

struct Options {
    std::string manifest;
    std::string dest;
    std::string host;
    std::string src;
    std::string ver;
    DownloadSession::Tuning tuning;
    bool progress = false;
};

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--progress") {
            options.progress = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (flag == "--manifest")
            options.manifest = value;
        else if (flag == "--dest")
            options.dest = value;
        else if (flag == "--host")
            options.host = value;
        else if (flag == "--src")
            options.src = value;
        else if (flag == "--ver")
            options.ver = value;
        else if (flag == "--retry-wait-ms")
            options.tuning.retryWaitMs = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (flag == "--no-data-seconds")
            options.tuning.noDataSeconds = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (flag == "--look-ahead")
            options.tuning.lookAheadConnections = std::atoi(value);
        else
            return false;
    }
    return !options.manifest.empty() && !options.dest.empty() && !options.host.empty();
}

// Bytes this process has read through read() and its kin: files only, since the transfers
// receive from sockets. Reading the count is itself a read, of ownRead bytes, which the next
// count includes.
uint64_t BytesRead(uint64_t& ownRead)
{
    char text[512] = {};
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
    if (fd >= 0)
        ::close(fd);
    ownRead = got > 0 ? static_cast<uint64_t>(got) : 0;
    const char* rchar = std::strstr(text, "rchar: ");
    return rchar ? std::strtoull(rchar + 7, nullptr, 10) : 0;
}

// The largest resident size of this program's own memory, in KiB. Not getrusage(): its maximum
// also holds the starting process's memory, which exec took over.
uint64_t PeakMemoryKiB()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return 0;
    uint64_t peak = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            peak = std::strtoull(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return peak;
}

const char* FailureName(LocalFailure failure)
{
    switch (failure) {
    case LocalFailure::NoRoom:
        return "no-room";
    case LocalFailure::CannotWrite:
        return "cannot-write";
    case LocalFailure::Gone:
        break;
    }
    return "gone";
}

// Set by SIGUSR1: the owner says the destination may be tried again.
volatile std::sig_atomic_t g_resumeAsked = 0;

void AskResume(int)
{
    g_resumeAsked = 1;
}

bool TakeResume()
{
    const bool asked = g_resumeAsked != 0;
    g_resumeAsked = 0;
    return asked;
}

// Set by SIGUSR2: the owner presses the pause button, which pauses or resumes.
volatile std::sig_atomic_t g_pauseAsked = 0;

void AskPause(int)
{
    g_pauseAsked = 1;
}

// Pauses and resumes the session as the owner asks, telling when a pause has taken hold.
class PauseButton final {
public:
    void Poll(DownloadSession& session)
    {
        if (g_pauseAsked != 0) {
            g_pauseAsked = 0;
            m_paused = !m_paused;
            m_told = false;
            if (m_paused) {
                session.Pause();
            } else {
                session.Resume();
                std::printf("resumed\n");
                std::fflush(stdout);
            }
        }
        if (m_paused && !m_told && session.HeldAtGate()) {
            m_told = true;
            std::printf("paused\n");
            std::fflush(stdout);
        }
    }

private:
    bool m_paused = false;
    bool m_told = false;
};

class ConsolePage final : public DownloadPage {
public:
    ConsolePage(const DownloadProgress& progress, bool showProgress) : m_progress(progress), m_showProgress(showProgress)
    {
    }

    void OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) override
    {
        if (m_showProgress)
            std::printf("progress %s +%" PRIu32 " of %" PRIu32 "%s, done %" PRIu64 ", entries %" PRIu32 "\n",
                        record.name, record.count, record.total,
                        credit.fileComplete ? DownloadProgress::kVerifyingSuffix : "", m_progress.DoneBytes(),
                        m_progress.FinishedEntries());
    }
    void OnDownloadError(const std::string& text) override { std::printf("error %s\n", text.c_str()); }
    void OnDownloadLog(const std::string& text) override { std::printf("log %s\n", text.c_str()); }
    void OnLocalFailure(LocalFailure failure, const std::string& text) override
    {
        std::printf("hold %s %s\n", FailureName(failure), text.c_str());
        std::fflush(stdout);
        m_held = true;
    }
    void OnWorkerEnded(int exitCode) override
    {
        m_exitCode = exitCode;
        m_ended = true;
    }

    // A new pass: nothing has ended or is held yet.
    void Restart()
    {
        m_ended = false;
        m_held = false;
    }
    bool Ended() const { return m_ended; }
    int ExitCode() const { return m_exitCode; }
    // The worker stands still for the destination; true once, until it is held again.
    bool TakeHeld() { return std::exchange(m_held, false); }

private:
    const DownloadProgress& m_progress;
    bool m_showProgress;
    bool m_ended = false;
    bool m_held = false;
    int m_exitCode = 0;
};

// Wakes the queue every tenth of a second while it lives, so that its loop looks at the owner's
// signal even while no report comes.
class Ticker final {
public:
    explicit Ticker(TaskQueue& queue)
        : m_thread([this, &queue] {
              std::unique_lock lock(m_mutex);
              while (!m_stop.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopped; }))
                  queue.Post([] {});
          })
    {
    }
    ~Ticker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_stop.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopped = false;
    std::thread m_thread;
};

// Waits until the owner asks to go on, or, when the folder was gone, until it is usable again.
void WaitForDestination(const Destination& destination, bool gone)
{
    for (int tenths = 1;; ++tenths) {
        if (TakeResume() || (gone && tenths % 20 == 0 && destination.Usable()))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    UpdateInfo info;
    if (const int loaded = info.LoadManifest(options.manifest); loaded != 0) {
        std::fprintf(stderr, "tovek-download: %s does not load (%d)\n", options.manifest.c_str(), loaded);
        return 3;
    }
    info.VehicleInfo.host = options.host;
    info.VehicleInfo.src = options.src;
    info.VehicleInfo.ver = options.ver;

    DownloadProgress progress;
    progress.Start(info.TotalSize, info.FileCount);
    ConsolePage page(progress, options.progress);
    TaskQueue queue;
    // The transfer library reads its configuration when the first client is made; that is not
    // part of what the download reads back.
    { const HttpClient warmUp; }
    std::signal(SIGUSR1, AskResume);
    std::signal(SIGUSR2, AskPause);
    const Destination destination(options.dest);
    uint64_t countRead = 0;
    const uint64_t readBefore = BytesRead(countRead);
    for (bool settled = false; !settled;) {
        progress.Start(info.TotalSize, info.FileCount);
        page.Restart();
        {
            DownloadSession session(info, options.dest, progress, page, queue.Dispatcher(), options.tuning);
            bool held = false;
            PauseButton pauseButton;
            const Ticker ticker(queue);
            queue.RunUntil([&] {
                pauseButton.Poll(session);
                held = held || page.TakeHeld();
                if (held && TakeResume()) {
                    held = false;
                    session.Resume();
                }
                return page.Ended();
            });
        }
        const bool gone = page.ExitCode() == DownloadWorker::kDestinationGone;
        if (!gone && !progress.Complete())
            break;
        // Only what reached the device and is still there counts as arrived.
        const int error = gone ? ENOENT : SettleDestination(options.dest, info);
        settled = error == 0;
        if (!settled) {
            if (!gone)
                page.OnLocalFailure(LocalFailureOf(error), "syncfs or check of " + options.dest + " failed, "
                                                               + std::to_string(error));
            WaitForDestination(destination, gone || LocalFailureOf(error) == LocalFailure::Gone);
        }
    }
    uint64_t unused = 0;
    const uint64_t readBack = BytesRead(unused) - readBefore - countRead;
    std::printf("peak memory %" PRIu64 " KiB\n", PeakMemoryKiB());
    std::printf("done %" PRIu64 " of %" PRIu64 " bytes, %" PRIu32 " of %" PRIu32 " entries, exit %d, read back %" PRIu64
                " bytes\n",
                progress.DoneBytes(), progress.TotalSize(), progress.FinishedEntries(), info.FileCount,
                page.ExitCode(), readBack);
    return progress.Complete() ? 0 : 1;
}
