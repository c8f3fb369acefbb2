// The whole download engine (the headless front end, as a process) against peers fetching the
// same URLs from the demo map service into a fresh folder, each pair timed in the same run:
// - one 2 GiB file, against one curl process, and against `curl | tee FILE | md5sum`, which does
//   the engine's work (fetch, write, digest) in three processes;
// - 5,000 files of 16 KiB, against one curl process over one reused connection;
// - the same 5,000 files from a service that holds every reply 20 ms, as a distant one does,
//   against the same serial curl process (one round: it takes over 100 s).
// Prints the median times and their ratio (engine / peer; below 1 means faster; the engine without
// its read-back, as the peers read nothing back), each with its goal, the engine reading back
// beside it, the engine's peak memory for the 2 GiB file against a 20 MiB one, and what the engine
// read back from the destination to check a fresh download: every byte once, from the device.
//
// Everything lives in a fresh folder under $TMPDIR (else /tmp; --out DIR instead), removed at the
// end: the demo's data set and the two downloads, about 4 GiB at once for the large file.

#include "BenchProcess.h"
#include "DemoService.h"
#include "HttpClient.h"
#include "TempDir.h"
#include "UpdateInfo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One map set served by the demo, and the two ways of fetching it into a folder under out.
class MapSetRun final {
public:
    MapSetRun(const DemoService& demo, std::string out) : m_demo(demo), m_out(std::move(out))
    {
        m_info.LoadManifest(demo.LocalMapFile("data.json"));
        // One curl process with every file of the manifest, escaped as the engine escapes them.
        std::ofstream config(m_out + "/curl.config");
        config << "silent\nfail\ncreate-dirs\n";
        for (uint32_t i = 0; i < m_info.FileCount; ++i) {
            const ManifestEntry& entry = m_info.list[i];
            if (entry.isFolder)
                continue;
            std::string path(entry.path);
            std::replace(path.begin(), path.end(), '\\', '/');
            const auto url = HttpClient::EscapeUrl(demo.BaseUrl() + DemoService::MapPath(path));
            config << "url = \"" << url.get() << "\"\noutput = \"" << m_out << "/curl/" << path << "\"\n";
            if (static_cast<uint32_t>(entry.size) > m_largestSize) {
                m_largestSize = static_cast<uint32_t>(entry.size);
                m_largestUrl = url.get();
            }
        }
    }

    uint64_t TotalSize() const { return m_info.TotalSize; }

    // Each download goes into a fresh folder, removed again once it is done, so that neither
    // meets the other's files still waiting to be written out.
    Outcome Engine(bool readBack = true) const
    {
        std::filesystem::remove_all(m_out + "/engine");
        std::filesystem::create_directories(m_out + "/engine");
        std::vector<std::string> argv = m_demo.FrontEndCommand(TOVEK_DOWNLOAD_PATH, m_out + "/engine");
        if (!readBack)
            argv.push_back("--no-read-back");
        Outcome outcome = Run(argv, m_out + "/engine.out");
        std::filesystem::remove_all(m_out + "/engine");
        return outcome;
    }

    Outcome Curl() const
    {
        std::filesystem::remove_all(m_out + "/curl");
        Outcome outcome = Run({"curl", "--config", m_out + "/curl.config"}, m_out + "/curl.out");
        std::filesystem::remove_all(m_out + "/curl");
        return outcome;
    }

    // The set's largest file fetched, written and digested by three processes in a pipe.
    Outcome CurlTeeDigest() const
    {
        std::filesystem::remove_all(m_out + "/curl");
        std::filesystem::create_directories(m_out + "/curl");
        Outcome outcome = Run({"bash", "-c", "set -o pipefail; curl --silent --fail '" + m_largestUrl + "' | tee '" + m_out
                                                + "/curl/file' | md5sum"},
                              m_out + "/curl.out");
        std::filesystem::remove_all(m_out + "/curl");
        return outcome;
    }

private:
    const DemoService& m_demo;
    std::string m_out;
    UpdateInfo m_info;
    std::string m_largestUrl; // of the set's largest file
    uint32_t m_largestSize = 0;
};

// "read back N bytes" from the front end's summary line.
std::string ReadBack(const std::string& summary)
{
    const size_t at = summary.find("read back ");
    return at == std::string::npos ? "?" : summary.substr(at + 10, summary.find(',', at) - at - 10);
}

// A peer the engine is timed against, and the largest ratio engine / peer aimed at.
struct Peer {
    const char* name;
    double goal;
    std::function<Outcome()> run;
};

// Times the engine and each peer over rounds, alternating who goes first; false when a run
// failed. The peers leave what they wrote in memory and never read it back, so the engine is timed
// against them with --no-read-back, and once more as it runs for the owner, waiting until the
// destination holds every file and reading each back from it. lastEngine keeps that run's last
// summary and the largest peak over the rounds.
bool Compare(const char* what, const MapSetRun& set, int rounds, const std::vector<Peer>& peers, Outcome& lastEngine)
{
    long peakKiB = -1;
    std::vector<double> engine;
    std::vector<double> readingBack;
    std::vector<std::vector<double>> theirs(peers.size());
    for (int round = 0; round < rounds; ++round) {
        const bool engineFirst = round % 2 == 0;
        std::vector<Outcome> peerOutcomes(peers.size());
        const auto runPeers = [&] {
            for (size_t i = 0; i < peers.size(); ++i)
                peerOutcomes[i] = peers[i].run();
        };
        if (!engineFirst)
            runPeers();
        const Outcome ours = set.Engine(false);
        if (engineFirst)
            runPeers();
        const Outcome checked = set.Engine();
        if (ours.seconds < 0 || checked.seconds < 0) {
            std::fprintf(stderr, "%s, round %d: the engine failed (%s | %s)\n", what, round + 1, ours.lastLine.c_str(),
                         checked.lastLine.c_str());
            return false;
        }
        engine.push_back(ours.seconds);
        readingBack.push_back(checked.seconds);
        peakKiB = std::max({peakKiB, ours.peakKiB, checked.peakKiB});
        lastEngine = checked;
        lastEngine.peakKiB = peakKiB;
        std::printf("  round %d: engine %.3f s, reading back %.3f s", round + 1, ours.seconds, checked.seconds);
        for (size_t i = 0; i < peers.size(); ++i) {
            if (peerOutcomes[i].seconds < 0) {
                std::fprintf(stderr, "\n%s, round %d: %s failed\n", what, round + 1, peers[i].name);
                return false;
            }
            theirs[i].push_back(peerOutcomes[i].seconds);
            std::printf(", %s %.3f s", peers[i].name, peerOutcomes[i].seconds);
        }
        std::printf("\n");
    }
    const double mib = static_cast<double>(set.TotalSize()) / (1 << 20);
    std::printf("%s, median of %d rounds: engine %.3f s (%.0f MiB/s)\n", what, rounds, Median(engine),
                mib / Median(engine));
    for (size_t i = 0; i < peers.size(); ++i) {
        const double ratio = Median(engine) / Median(theirs[i]);
        std::printf("  %s %.3f s; engine / %s = %.3f (goal: at most %.2f%s)\n", peers[i].name, Median(theirs[i]),
                    peers[i].name, ratio, peers[i].goal, ratio <= peers[i].goal ? ", met" : ", MISSED");
    }
    std::printf("  the engine reading back what it wrote from the destination: %.3f s, %.3f times without\n",
                Median(readingBack), Median(readingBack) / Median(engine));
    std::printf("  bytes it read back to check the fresh download: %s (goal: %llu, every byte once)\n",
                ReadBack(lastEngine.lastLine).c_str(), static_cast<unsigned long long>(set.TotalSize()));
    return true;
}

// The served 2 GiB file and both downloads of it, with some to spare.
constexpr uint64_t kRoomNeeded = 7ull << 30;

std::unique_ptr<DemoService> StartDemo(uint64_t largeSize, uint32_t extraFiles, uint64_t extraSize,
                                       uint32_t latencyMs = 0)
{
    DemoService::Options options;
    options.latencyMs = latencyMs;
    options.largeFileSize = largeSize;
    options.extraFiles = extraFiles;
    options.extraFileSize = extraSize;
    auto demo = std::make_unique<DemoService>(options);
    if (!demo->Running()) {
        std::fprintf(stderr, "the demo service did not start:\n%s", demo->StartupLog().c_str());
        return nullptr;
    }
    return demo;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--out")
            ::setenv("TMPDIR", argv[i + 1], 1); // where TempDir and the demo's data set go
        else
            argc = 0;
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "usage: engine_bench [--rounds N (default 3)] [--out DIR (default $TMPDIR or /tmp)]\n");
        return 2;
    }
    const char* base = std::getenv("TMPDIR");
    const std::string baseDir = base && *base ? base : "/tmp";
    std::error_code error;
    const auto room = std::filesystem::space(baseDir, error);
    if (error || room.available < kRoomNeeded) {
        std::fprintf(stderr, "%s has %.1f GiB free; the benchmark needs %.1f GiB there: --out DIR\n", baseDir.c_str(),
                     error ? 0.0 : static_cast<double>(room.available) / (1 << 30),
                     static_cast<double>(kRoomNeeded) / (1 << 30));
        return 1;
    }
    const TempDir out; // removed on every way out, as is each DemoService's data set
    std::printf("engine: %s\nfolder: %s, %d rounds\n", TOVEK_DOWNLOAD_PATH, out.Path().c_str(), rounds);

    std::printf("one 2 GiB file (generating it for the demo service)...\n");
    Outcome large;
    {
        const auto demo = StartDemo(2ull << 30, 0, 0);
        if (!demo)
            return 1;
        const MapSetRun set(*demo, out.Path());
        set.Curl(); // untimed, so that every run finds the served file in the page cache
        const std::vector<Peer> peers {{"curl", 1.6, [&] { return set.Curl(); }},
                                       {"curl|tee|md5sum", 1.0, [&] { return set.CurlTeeDigest(); }}};
        if (!Compare("2 GiB file", set, rounds, peers, large))
            return 1;
    }
    std::printf("5,000 files of 16 KiB (generating them)...\n");
    {
        const auto demo = StartDemo(16 << 10, 5000, 16 << 10);
        if (!demo)
            return 1;
        const MapSetRun set(*demo, out.Path());
        set.Curl();
        Outcome small;
        if (!Compare("5,000 files of 16 KiB", set, rounds, {{"curl", 1.0, [&] { return set.Curl(); }}}, small))
            return 1;
    }
    std::printf("5,000 files of 16 KiB, every reply held 20 ms (generating them)...\n");
    {
        const auto demo = StartDemo(16 << 10, 5000, 16 << 10, 20);
        if (!demo)
            return 1;
        const MapSetRun set(*demo, out.Path());
        Outcome distant;
        if (!Compare("5,000 files of 16 KiB, 20 ms a request", set, 1, {{"serial curl", 0.3, [&] { return set.Curl(); }}},
                     distant))
            return 1;
    }
    std::printf("one 20 MiB file, for the engine's memory...\n");
    long referenceKiB = -1;
    {
        const auto demo = StartDemo(20 << 20, 0, 0);
        if (!demo)
            return 1;
        const MapSetRun set(*demo, out.Path());
        for (int round = 0; round < rounds; ++round) {
            const Outcome reference = set.Engine();
            if (reference.seconds < 0) {
                std::fprintf(stderr, "20 MiB file: the download failed (%s)\n", reference.lastLine.c_str());
                return 1;
            }
            referenceKiB = std::max(referenceKiB, reference.peakKiB);
        }
    }
    std::printf("engine peak memory (its own VmHWM, largest over the rounds): %ld KiB for the 2 GiB file, %ld KiB "
                "for a 20 MiB one; difference %ld KiB (goal: within 10240)\n",
                large.peakKiB, referenceKiB, large.peakKiB - referenceKiB);
    std::printf("read back: the engine's rchar from /proc/self/io over the download, less its reads of that file;\n"
                "  it counts every byte that read() and its kin returned from a file, the destination's\n"
                "  included, while the transfers receive from sockets with recv(), which it does not count.\n"
                "  2 GiB file: %s (goal: its size, every byte once)\n",
                ReadBack(large.lastLine).c_str());
    return 0;
}
