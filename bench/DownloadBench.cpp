// Fetches one large file from the demo map service with HttpClient::DownloadFile and with
// `curl -o`, alternating the two over several rounds, and prints the median times and their
// ratio (ours / curl; below 1 means faster than curl).

#include "AutoResetEvent.h"
#include "BenchProcess.h"
#include "DemoService.h"
#include "HttpClient.h"
#include "TransferFixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Counts what the download reports, the way the download page takes each chunk in turn.
class CountingReceiver final : public ProgressReceiver {
public:
    void SendProgress(std::unique_ptr<ProgressRecord> record) override { bytes += record->count; }
    void PostProgress(std::unique_ptr<ProgressRecord> record) override { bytes += record->count; }
    uint64_t bytes = 0;
};

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for our client with a progress target as the download worker uses it; < 0 on failure.
double TimeOurs(const std::string& url, const std::string& path, uint64_t size)
{
    HttpClient client;
    CountingReceiver receiver;
    AutoResetEvent cancel;
    AutoResetEvent pause;
    ProgressTarget target {&receiver, &cancel, &pause, static_cast<uint32_t>(size)};
    const auto start = Clock::now();
    const int32_t result = DownloadToFile(client, url, path, 0, &target);
    const double seconds = Seconds(start);
    return result == 0 && receiver.bytes == size && std::filesystem::file_size(path) == size ? seconds : -1;
}

double TimeCurl(const std::string& url, const std::string& path, uint64_t size)
{
    const char* argv[] = {"curl", "--silent", "--fail", "--output", path.c_str(), url.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    int status = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0
        || waitpid(pid, &status, 0) != pid)
        return -1;
    const double seconds = Seconds(start);
    return status == 0 && std::filesystem::file_size(path) == size ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t size = 512ull << 20;
    int rounds = 5;
    std::string out = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--size")
            size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--out")
            out = argv[i + 1];
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "usage: download_bench [--size BYTES] [--rounds N] [--out DIR]\n");
        return 2;
    }

    std::printf("generating a %llu-byte file for the demo map service...\n", static_cast<unsigned long long>(size));
    DemoService::Options options;
    options.largeFileSize = size;
    const DemoService demo(options);
    if (!demo.Running()) {
        std::fprintf(stderr, "the demo service did not start:\n%s", demo.StartupLog().c_str());
        return 1;
    }
    const std::string url = demo.BaseUrl() + DemoService::MapPath(demo::kLargeFile);
    const std::string oursPath = out + "/tovek-bench-ours.bin";
    const std::string curlPath = out + "/tovek-bench-curl.bin";

    // One untimed fetch so that both runs find the served file in the page cache.
    TimeCurl(url, curlPath, size);
    std::vector<double> ours;
    std::vector<double> curl;
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so neither always meets a warmer or a busier machine.
        const bool oursFirst = round % 2 == 0;
        const double first = oursFirst ? TimeOurs(url, oursPath, size) : TimeCurl(url, curlPath, size);
        const double second = oursFirst ? TimeCurl(url, curlPath, size) : TimeOurs(url, oursPath, size);
        const double oursTime = oursFirst ? first : second;
        const double curlTime = oursFirst ? second : first;
        if (oursTime < 0 || curlTime < 0) {
            std::fprintf(stderr, "round %d: a download failed\n", round + 1);
            return 1;
        }
        ours.push_back(oursTime);
        curl.push_back(curlTime);
        std::printf("round %d: DownloadFile %.3f s, curl %.3f s\n", round + 1, oursTime, curlTime);
    }
    std::filesystem::remove(oursPath);
    std::filesystem::remove(curlPath);

    const double mib = static_cast<double>(size) / (1 << 20);
    const double oursMedian = Median(ours);
    const double curlMedian = Median(curl);
    std::printf("median over %d rounds, %.0f MiB to %s:\n", rounds, mib, out.c_str());
    std::printf("  DownloadFile %.3f s (%.0f MiB/s)\n", oursMedian, mib / oursMedian);
    std::printf("  curl -o      %.3f s (%.0f MiB/s)\n", curlMedian, mib / curlMedian);
    std::printf("  time ratio ours / curl = %.3f (goal: at most 1.05)\n", oursMedian / curlMedian);
    return 0;
}
