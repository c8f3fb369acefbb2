// MD5 of a 1 GiB file by Md5Digest::DigestFile against `openssl md5` on the same file, in
// alternating rounds with the file in the page cache. Prints the medians and their ratio.
#include "Md5Digest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr long long kFileSize = 1LL << 30;
constexpr int kRounds = 7;

bool WriteRandomFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::mt19937_64 random(20240101);
    // 131072 words of 8 bytes make 1 MiB, so 1024 passes end exactly at kFileSize, the size main
    // insists on.
    std::vector<uint64_t> chunk(1 << 17);
    bool ok = true;
    for (long long written = 0; ok && written < kFileSize; written += static_cast<long long>(chunk.size() * 8)) {
        for (uint64_t& word : chunk)
            word = random();
        ok = std::fwrite(chunk.data(), 8, chunk.size(), file) == chunk.size();
    }
    // Closing comes first so that it also happens after a failed write; it flushes the last
    // buffered bytes, so its failure counts too.
    return std::fclose(file) == 0 && ok;
}

std::string OpensslMd5(const std::string& path)
{
    // With -r the digest leads the line, so its 32 hex digits are the first 32 characters.
    std::FILE* pipe = ::popen(("openssl md5 -r '" + path + "'").c_str(), "r");
    if (!pipe)
        return {};
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose waits for the child, which is what adds its time to RUSAGE_CHILDREN. A failure gives
    // an empty string, which cannot equal the digest since main rejects an empty one.
    return ::pclose(pipe) == 0 && got ? std::string(line).substr(0, 32) : std::string();
}

struct Timing {
    double wall;
    double cpu;  // user and system time: steadier than wall time on a busy machine
};

// A running total, not a duration: Measure takes the difference of two calls.
double CpuSeconds(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times work done in this process (RUSAGE_SELF) or in the children it waits for (RUSAGE_CHILDREN).
template <class Work>
Timing Measure(int who, Work work)
{
    const double cpuStart = CpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, CpuSeconds(who) - cpuStart};
}

// Wall and CPU medians are sorted separately and may come from different rounds. Seven timings
// give index 3, the fourth smallest; the list must not be empty.
double Median(const std::vector<Timing>& timings, double Timing::*field)
{
    std::vector<double> values;
    for (const Timing& t : timings)
        values.push_back(t.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : std::string(TOVEK_BENCH_DATA_DIR) + "/md5-bench-1GiB.bin";
    struct stat st {};
    // A file left by an earlier run is reused only at the exact size, so one cut short is written
    // anew.
    if (::stat(path.c_str(), &st) != 0 || st.st_size != kFileSize) {
        std::printf("writing %s\n", path.c_str());
        if (!WriteRandomFile(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }

    Md5Digest md5;
    const char* warm = md5.DigestFile(path);  // also brings the file into the page cache
    const std::string expected = warm ? warm : "";
    // Both must agree before timing starts, or the rounds would compare different work.
    if (expected.empty() || OpensslMd5(path) != expected) {
        std::fprintf(stderr, "digests differ or the file cannot be read\n");
        return 1;
    }

    std::vector<Timing> ours, openssl;
    for (int round = 0; round < kRounds; ++round) {
        bool same = true;
        ours.push_back(Measure(RUSAGE_SELF, [&] { same = md5.DigestFile(path) && expected == md5.Hex(); }));
        // If our digest was wrong, openssl is skipped and its near-zero timing is stored, but the
        // check below returns before any median uses it.
        openssl.push_back(Measure(RUSAGE_CHILDREN, [&] { same = same && OpensslMd5(path) == expected; }));
        if (!same) {
            std::fprintf(stderr, "digests differ in round %d\n", round + 1);
            return 1;
        }
        std::printf("round %d: ours %.3f s (cpu %.3f s), openssl %.3f s (cpu %.3f s)\n", round + 1, ours.back().wall,
                    ours.back().cpu, openssl.back().wall, openssl.back().cpu);
    }
    const double oursWall = Median(ours, &Timing::wall);
    const double opensslWall = Median(openssl, &Timing::wall);
    // 1 GiB is 1024 MiB, so a median of 2 s prints as 512 MiB/s.
    std::printf("md5 of 1 GiB, medians of %d rounds: ours %.3f s (%.0f MiB/s), openssl md5 %.3f s (%.0f MiB/s)\n", kRounds,
                oursWall, 1024 / oursWall, opensslWall, 1024 / opensslWall);
    // Below 1 means ours took less time.
    std::printf("ratio ours/openssl: wall %.3f, cpu %.3f\n", oursWall / opensslWall,
                Median(ours, &Timing::cpu) / Median(openssl, &Timing::cpu));
    return 0;
}
