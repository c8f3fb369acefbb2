// The download engine without the wizard: fetches every entry of a manifest into a folder the
// way the download page does, printing the worker's reports. Used to try the engine on a file
// host, by the test that kills a download mid-way, and by the benchmarks.

#include "DownloadPage.h"
#include "DownloadProgress.h"
#include "DownloadSession.h"
#include "HttpClient.h"
#include "TaskQueue.h"
#include "UpdateInfo.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: tovek-download --manifest FILE --dest DIR --host URL --src SRC --ver VER\n"
    "                      [--retry-wait-ms N] [--no-data-seconds N] [--progress]\n"
    "  Downloads every folder and file of the manifest (a data.json) into DIR from\n"
    "  HOST/SRC/VER/<path>, resuming partial files and checking every file's MD5.\n"
    "  Prints each log and error report (with --progress each progress report too), then\n"
    "  \"peak memory P KiB\" and last \"done D of T bytes, F of N entries, exit E, read back R\n"
    "  bytes\", where R counts what the process read from files while downloading and P is\n"
    "  its largest resident size. Exit status 0 when everything arrived.\n";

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

class ConsolePage final : public DownloadPage {
public:
    explicit ConsolePage(bool showProgress) : m_showProgress(showProgress) {}

    void OnDownloadProgress(const ProgressRecord& record, const DownloadProgress::Credit& credit) override
    {
        if (m_showProgress)
            std::printf("progress %s +%" PRIu32 " of %" PRIu32 "%s\n", record.name, record.count, record.total,
                        credit.fileComplete ? DownloadProgress::kVerifyingSuffix : "");
    }
    void OnDownloadError(const std::string& text) override { std::printf("error %s\n", text.c_str()); }
    void OnDownloadLog(const std::string& text) override { std::printf("log %s\n", text.c_str()); }
    void OnWorkerEnded(int exitCode) override
    {
        m_exitCode = exitCode;
        m_ended = true;
    }

    bool Ended() const { return m_ended; }
    int ExitCode() const { return m_exitCode; }

private:
    bool m_showProgress;
    bool m_ended = false;
    int m_exitCode = 0;
};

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
    ConsolePage page(options.progress);
    TaskQueue queue;
    // The transfer library reads its configuration when the first client is made; that is not
    // part of what the download reads back.
    { const HttpClient warmUp; }
    uint64_t countRead = 0;
    const uint64_t readBefore = BytesRead(countRead);
    {
        DownloadSession session(info, options.dest, progress, page, queue.Dispatcher(), options.tuning);
        queue.RunUntil([&] { return page.Ended(); });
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
