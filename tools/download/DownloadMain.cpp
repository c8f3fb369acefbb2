// The download engine without the wizard: fetches every entry of a manifest into a folder the
// way the download page does, driven by the same DownloadController, printing what the page
// would show. Used to try the engine on a file host, by the tests that kill a download mid-way or
// fail its stick, and by the benchmarks.

#include "Completion.h"
#include "Destination.h"
#include "DownloadController.h"
#include "DownloadProgress.h"
#include "DownloadSession.h"
#include "DownloadView.h"
#include "DownloadWorker.h"
#include "HttpClient.h"
#include "TaskQueue.h"
#include "UpdateInfo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kUsage =
    "usage: tovek-download --manifest FILE --dest DIR --host URL --src SRC --ver VER\n"
    "                      [--retry-wait-ms N] [--no-data-seconds N] [--look-ahead N]\n"
    "                      [--no-read-back] [--scratch-bytes BYTES]\n"
    "                      [--vin VIN [--fsc-dir DIR] [--report URL]]\n"
    "                      [--progress]\n"
    "  Downloads every folder and file of the manifest (a data.json) into DIR from\n"
    "  HOST/SRC/VER/<path>, resuming partial files and checking every file's MD5 as the\n"
    "  stick gives it back (not with --no-read-back); N more connections (default 4, 0:\n"
    "  none) fetch the small files just ahead. Then, as the page does: with --fsc-dir, the\n"
    "  archive HOST/DIR/VIN.zip is extracted into DIR/FSC; BYTES of scratch data (default\n"
    "  256 MiB, --scratch-bytes) push the stick's own cache out before the last files and\n"
    "  the codes are read back, and a sample of everything written is read once more;\n"
    "  everything is flushed to the device and checked; with --report, the completion\n"
    "  report goes to URL. Last, where DIR is on a removable drive, its file system is\n"
    "  unmounted, checked and repaired where the check asks for it, and the drive powered\n"
    "  off, through the desktop's disk service (UDisks2 on the system bus).\n"
    "  Prints each log and error report, \"pass N\" as a pass over the manifest begins,\n"
    "  \"status TEXT\" as the status line changes (with --progress each progress report,\n"
    "  \"bars F of T\" and, at every tick of the page, \"figures P %, R / T (GB), S MB/Sec,\n"
    "  TIME\" as the page shows them too), at the end \"unchecked U bytes: ...\" when the scratch\n"
    "  found too little room to push the stick's cache out over the last U bytes written,\n"
    "  \"ejected[, repaired][, powered off][: WHY]\",\n"
    "  \"eject refused, busy: WHY\", \"eject failed: WHY\" or \"not ejected: not a removable\n"
    "  drive\", then \"complete\", then \"peak memory P KiB\" and\n"
    "  last \"done D of T bytes, F of N entries, exit E, read back R bytes, scratch W bytes,\n"
    "  re-check C bytes, end held S s (scratch A s, last read-back B s, re-check K s)\",\n"
    "  where R counts what the process read from files from the first pass on, the\n"
    "  re-check's C aside (all of it from DIR: the checks of files found there and the\n"
    "  read-back of those written, the zip of the codes), W what it wrote to push the\n"
    "  stick's cache out, S how long the end's checks held the end after the codes were in,\n"
    "  and P is its largest resident size.\n"
    "  Exit status 0 when everything arrived, came back from DIR as written and is on the\n"
    "  device.\n"
    "  A set that DIR can never hold (a file of 4 GiB or more on FAT, more than the file\n"
    "  system holds, more entries in one folder than FAT allows) is refused before the first\n"
    "  byte: \"status TEXT\", \"failure MESSAGE\", and the end.\n"
    "  When DIR refuses (full, a full folder, write-protected, a file too large, gone,\n"
    "  damaged) it prints \"hold no-room|folder-full|cannot-write|too-large|gone|damaged\n"
    "  STATUS\" and waits: SIGUSR1 goes on;\n"
    "  a folder that was gone (or, for a damaged stick, another stick in its place) is\n"
    "  taken up again by itself once it is there, with a new pass from the first entry; a\n"
    "  stick that was pulled is first checked and mended through the disk service, and one\n"
    "  that comes back mounted elsewhere is followed there (\"folder DIR\").\n"
    "  SIGUSR2 pauses as the page's pause button does (\"paused\" once the download stands\n"
    "  still) and the next SIGUSR2 resumes it (\"resumed\"). SIGINT or SIGTERM ends it as\n"
    "  closing the page does: at once, or once the completion step can stop (after the\n"
    "  flush; when it succeeded, after the report, waited for at most 10 s from the\n"
    "  close), with the summary printed.\n";

struct Options {
    std::string manifest;
    std::string dest;
    std::string host;
    std::string src;
    std::string ver;
    std::string fscDir;
    DownloadController::Ending ending;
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
        if (flag == "--no-read-back") {
            options.tuning.readBack = false;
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
        else if (flag == "--scratch-bytes")
            options.tuning.scratchBytes = std::strtoull(value, nullptr, 10);
        else if (flag == "--vin")
            options.ending.vin = value;
        else if (flag == "--fsc-dir")
            options.fscDir = value;
        else if (flag == "--report")
            options.ending.reportUrl = value;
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
    case LocalFailure::FolderFull:
        return "folder-full";
    case LocalFailure::CannotWrite:
        return "cannot-write";
    case LocalFailure::TooLarge:
        return "too-large";
    case LocalFailure::Damaged:
        return "damaged";
    case LocalFailure::Gone:
        break;
    }
    return "gone";
}

// Set by SIGUSR1: the owner says the destination may be tried again.
volatile std::sig_atomic_t g_resumeAsked = 0;
// Set by SIGUSR2: the owner presses the pause button, which pauses or resumes.
volatile std::sig_atomic_t g_pauseAsked = 0;
// Set by SIGINT and SIGTERM: the owner closes the program, and answers yes if asked.
volatile std::sig_atomic_t g_closeAsked = 0;

void AskResume(int)
{
    g_resumeAsked = 1;
}

void AskPause(int)
{
    g_pauseAsked = 1;
}

void AskClose(int)
{
    g_closeAsked = 1;
}

bool Take(volatile std::sig_atomic_t& asked)
{
    const bool was = asked != 0;
    asked = 0;
    return was;
}

void PrintLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The page, as lines on stdout.
class ConsoleView final : public DownloadView {
public:
    explicit ConsoleView(bool showProgress) : m_showProgress(showProgress) {}

    // What is read back is counted from the first pass on: the check of the destination before
    // it reads the mount table, which is not the stick.
    void BeginPass(uint64_t) override
    {
        if (m_passes == 0)
            m_readBefore = BytesRead(m_countRead);
        PrintLine("pass " + std::to_string(++m_passes));
    }
    void ShowProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) override
    {
        if (m_showProgress && m_progress)
            std::printf("progress %s +%" PRIu32 " of %" PRIu32 "%s, done %" PRIu64 ", entries %" PRIu32 "\n",
                        record.name, record.count, record.total,
                        credit.fileComplete ? DownloadProgress::kVerifyingSuffix : "", m_progress->DoneBytes(),
                        m_progress->FinishedEntries());
    }
    // As the page shows them, what a figure left out keeps what it showed before.
    void ShowFigures(const DownloadProgress::Figures& figures) override
    {
        m_percent = figures.percent.value_or(m_percent);
        m_speed = figures.speed.value_or(m_speed);
        m_time = figures.time.value_or(m_time);
        if (m_showProgress)
            PrintLine("figures " + m_percent + " %, " + figures.remain + ", " + m_speed + ", " + m_time);
    }
    void ShowStatus(const std::string& text) override
    {
        if (text != m_status)
            PrintLine("status " + text);
        m_status = text;
    }
    void ShowFileBar(uint64_t fileDone, uint64_t fileTotal) override
    {
        if (m_showProgress && fileTotal != 0)
            std::printf("bars %" PRIu64 " of %" PRIu64 "\n", fileDone, fileTotal);
    }
    void ShowControls(const DownloadControls&) override {}
    void Log(const std::string& text) override { PrintLine("log " + text); }
    void LogError(const std::string& text) override { PrintLine("error " + text); }
    void TellHold(LocalFailure failure) override
    {
        PrintLine(std::string("hold ") + FailureName(failure) + " " + LocalFailureStatus(failure));
    }
    void TellGaveUp(const std::string& text) override { PrintLine("gave up " + text); }
    void ShowFolder(const std::string& folder) override { PrintLine("folder " + folder); }
    void TellFailure(const std::string& text) override { PrintLine("failure " + text); }
    void TellComplete(const CompletionNotice& notice) override
    {
        if (const std::string unchecked = UncheckedSummary(notice.uncheckedBytes); !unchecked.empty())
            PrintLine(unchecked);
        PrintLine(EjectSummary(notice.eject));
        PrintLine("complete");
    }
    void Close() override { m_closed = true; }
    void ResetWhenSaved() override {}
    void SetTicking(bool on) override { m_ticking = on; }
    void KeepAwake(bool) override {}

    void Watch(const DownloadProgress& progress) { m_progress = &progress; }
    bool Ticking() const { return m_ticking; }
    bool Closed() const { return m_closed; }
    // Bytes read since the first pass began, less the reads of the count itself; 0 without one.
    uint64_t ReadSinceFirstPass() const
    {
        uint64_t unused = 0;
        return m_passes == 0 ? 0 : BytesRead(unused) - m_readBefore - m_countRead;
    }

private:
    bool m_showProgress;
    const DownloadProgress* m_progress = nullptr;
    std::string m_percent = "0";
    std::string m_speed = "0 KB/Sec";
    std::string m_time = "0 Sec";
    std::string m_status;
    int m_passes = 0;
    uint64_t m_readBefore = 0;
    uint64_t m_countRead = 0;
    bool m_ticking = false;
    bool m_closed = false;
};

// Wakes the queue every tenth of a second while it lives, so that its loop looks at the owner's
// signals and the clock even while no report comes.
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

// The owner at the keyboard: the signals become the page's buttons, and a second passes.
class Owner final {
public:
    explicit Owner(DownloadController& controller) : m_controller(controller) {}

    void Act(bool ticking)
    {
        using Stage = DownloadController::Stage;
        if (Take(g_closeAsked)) {
            const bool ask = m_controller.RequestClose() == DownloadController::CloseAnswer::Ask;
            m_closed = !ask || m_controller.AnswerClose(true);
        }
        if (Take(g_pauseAsked) && m_controller.CurrentStage() == Stage::Downloading) {
            m_controller.PauseOrResume();
            m_told = false;
            if (!m_controller.Paused())
                PrintLine("resumed");
        }
        if (m_controller.CurrentStage() == Stage::Downloading && m_controller.Paused() && !m_told
            && m_controller.HeldAtGate()) {
            m_told = true;
            PrintLine("paused");
        }
        if (Take(g_resumeAsked) && m_controller.CurrentStage() == Stage::Held)
            m_controller.PauseOrResume();
        // The page finds the end at its next tick; here nobody watches, so the end is not waited for.
        const bool ended = m_controller.WorkerExit() && m_controller.CurrentStage() == Stage::Downloading;
        const auto now = std::chrono::steady_clock::now();
        if (ticking && (ended || now - m_lastTick >= std::chrono::seconds(1))) {
            m_lastTick = now;
            m_controller.Tick();
        }
    }

    // Nothing more will happen by itself: complete, given up, or a pass that ended without every
    // byte (a manifest whose total its files do not reach).
    bool Over() const
    {
        using Stage = DownloadController::Stage;
        if (m_closed)
            return true;
        const Stage stage = m_controller.CurrentStage();
        if (stage == Stage::Complete || stage == Stage::GaveUp)
            return true;
        const std::optional<int> exit = m_controller.WorkerExit();
        return stage == Stage::Downloading && exit
               && (*exit != DownloadWorker::kFinished || !m_controller.Progress().Complete());
    }

private:
    DownloadController& m_controller;
    bool m_told = false;
    bool m_closed = false;
    std::chrono::steady_clock::time_point m_lastTick = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The C library counts the cores for its allocator's arenas the first time a thread wants one,
    // reading a file of the kernel's: told here, as it would count them, that read is not taken
    // for one of the destination's.
    ::mallopt(M_ARENA_MAX, 8 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    UpdateInfo info;
    if (const int loaded = info.LoadManifest(options.manifest); loaded != 0) {
        std::fprintf(stderr, "tovek-download: %s does not load (%d)\n", options.manifest.c_str(), loaded);
        return 3;
    }
    info.VehicleInfo.host = options.host;
    info.VehicleInfo.src = options.src;
    info.VehicleInfo.ver = options.ver;
    if (!options.fscDir.empty()) {
        info.VehicleInfo.fsc = "Y";
        info.VehicleInfo.fscdir = options.fscDir;
    }

    TaskQueue queue;
    ConsoleView view(options.progress);
    // The transfer library reads its configuration when the first client is made; that is not
    // part of what the download reads back.
    { const HttpClient warmUp; }
    std::signal(SIGUSR1, AskResume);
    std::signal(SIGUSR2, AskPause);
    std::signal(SIGINT, AskClose);
    std::signal(SIGTERM, AskClose);
    DownloadController controller(view, queue.Dispatcher());
    view.Watch(controller.Progress());
    {
        const Ticker ticker(queue);
        Owner owner(controller);
        controller.Start(info, options.dest, options.ending, options.tuning);
        queue.RunUntil([&] {
            owner.Act(view.Ticking());
            return owner.Over() || view.Closed();
        });
    }
    const DownloadWorker::EndFigures& end = controller.End();
    const uint64_t readBack = view.ReadSinceFirstPass() - end.recheckBytes;
    const DownloadProgress& progress = controller.Progress();
    const auto seconds = [](std::chrono::steady_clock::duration duration) {
        return std::chrono::duration<double>(duration).count();
    };
    std::printf("peak memory %" PRIu64 " KiB\n", PeakMemoryKiB());
    std::printf("done %" PRIu64 " of %" PRIu64 " bytes, %" PRIu32 " of %" PRIu32 " entries, exit %d, read back %" PRIu64
                " bytes, scratch %" PRIu64 " bytes, re-check %" PRIu64
                " bytes, end held %.3f s (scratch %.3f s, last read-back %.3f s, re-check %.3f s)\n",
                progress.DoneBytes(), progress.TotalSize(), progress.FinishedEntries(), info.FileCount,
                controller.WorkerExit().value_or(0), readBack, end.scratchBytes, end.recheckBytes, seconds(end.held),
                seconds(end.scratch), seconds(end.readBack), seconds(end.recheck));
    return controller.CurrentStage() == DownloadController::Stage::Complete ? 0 : 1;
}
