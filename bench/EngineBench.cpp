// The whole download engine (the headless front end, as a process) against peers fetching the
// same URLs from the demo map service into a fresh folder, each pair timed in the same run:
// - one 2 GiB file, against one curl process, and against `curl | tee FILE | md5sum`, which does
//   the engine's work (fetch, write, digest) in three processes;
// - 5,000 files of 16 KiB, against one curl process over one reused connection, the engine also
//   as the owner runs it, reading every file back;
// - the same 5,000 files from a service that holds every reply 20 ms, as a distant one does,
//   against the same serial curl process (one round: it takes over 100 s);
// - 50,000 files of 1 KiB: the whole job beside curl's, how long the end's checks held it, and
//   the engine's peak memory for the entries against a run of the demo's base set (five files,
//   the large one 1 KiB).
// Prints the median times and their ratio (engine / peer; below 1 means faster; the engine without
// its read-back, as the peers read nothing back, and reading back where a goal says so), each with
// its goal, the engine reading back beside it, the engine's peak memory for the 2 GiB file against
// a 20 MiB one, and what the engine read back from the destination to check a fresh download:
// every byte once, from the device.
//
// Everything lives in a fresh folder under $TMPDIR (else /tmp; --out DIR instead), removed at the
// end: the demo's data set and the two downloads, about 4 GiB at once for the large file.

#include "BenchProcess.h"
#include "DemoService.h"
#include "FrontEndSummary.h"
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
#include <optional>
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
    // Files and folders.
    uint32_t Entries() const { return m_info.FileCount; }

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

// A peer the engine is timed against, and the largest ratios aimed at: the engine without its
// read-back / peer, and the engine reading back / peer; none where no goal is set.
struct Peer {
    const char* name;
    std::optional<double> goal;
    std::optional<double> checkedGoal;
    std::function<Outcome()> run;
};

// How the engine went reading back, as the owner runs it.
struct Checked {
    FrontEndSummary last;       // the last round's summary
    std::vector<double> endHeld; // every round's
    long peakKiB = -1;          // the largest over the rounds, with or without the read-back
};

std::string GoalText(double ratio, const std::optional<double>& goal)
{
    if (!goal)
        return "";
    char text[48];
    std::snprintf(text, sizeof text, " (goal: at most %.2f%s)", *goal, ratio <= *goal ? ", met" : ", MISSED");
    return text;
}

// Times the engine and each peer over rounds, alternating who goes first; false when a run
// failed. The peers leave what they wrote in memory and never read it back, so the engine is timed
// against them with --no-read-back, and once more as it runs for the owner, waiting until the
// destination holds every file and reading each back from it, whose figures go to checked.
bool Compare(const char* what, const MapSetRun& set, int rounds, const std::vector<Peer>& peers, Checked& checked)
{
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
        const Outcome owners = set.Engine();
        if (ours.seconds < 0 || owners.seconds < 0) {
            std::fprintf(stderr, "%s, round %d: the engine failed (%s | %s)\n", what, round + 1, ours.lastLine.c_str(),
                         owners.lastLine.c_str());
            return false;
        }
        engine.push_back(ours.seconds);
        readingBack.push_back(owners.seconds);
        checked.peakKiB = std::max({checked.peakKiB, ours.peakKiB, owners.peakKiB});
        checked.last = FrontEndSummary::Of(owners.lastLine);
        checked.endHeld.push_back(checked.last.endHeld);
        std::printf("  round %d: engine %.3f s, reading back %.3f s (end held %s)", round + 1, ours.seconds,
                    owners.seconds, checked.last.EndText().c_str());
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
    std::printf("%s, median of %d rounds: engine %.3f s (%.0f MiB/s), reading back %.3f s, %.3f times without\n",
                what, rounds, Median(engine), mib / Median(engine), Median(readingBack),
                Median(readingBack) / Median(engine));
    for (size_t i = 0; i < peers.size(); ++i) {
        const double ratio = Median(engine) / Median(theirs[i]);
        const double checkedRatio = Median(readingBack) / Median(theirs[i]);
        std::printf("  %s %.3f s; engine / %s = %.3f%s; reading back / %s = %.3f%s\n", peers[i].name,
                    Median(theirs[i]), peers[i].name, ratio, GoalText(ratio, peers[i].goal).c_str(), peers[i].name,
                    checkedRatio, GoalText(checkedRatio, peers[i].checkedGoal).c_str());
    }
    std::printf("  bytes it read back to check the fresh download: %llu (goal: %llu, every byte once)\n",
                static_cast<unsigned long long>(checked.last.readBackBytes),
                static_cast<unsigned long long>(set.TotalSize()));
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

// The engine's largest peak memory over rounds downloading the demo's base set with its large
// file largeSize, as the owner runs it; -1 when a run failed. entries gets the set's entry count.
long PeakKiB(const char* what, uint64_t largeSize, int rounds, const std::string& out, uint32_t* entries = nullptr)
{
    const auto demo = StartDemo(largeSize, 0, 0);
    if (!demo)
        return -1;
    const MapSetRun set(*demo, out);
    if (entries)
        *entries = set.Entries();
    long peakKiB = -1;
    for (int round = 0; round < rounds; ++round) {
        const Outcome run = set.Engine();
        if (run.seconds < 0) {
            std::fprintf(stderr, "%s: the download failed (%s)\n", what, run.lastLine.c_str());
            return -1;
        }
        peakKiB = std::max(peakKiB, run.peakKiB);
    }
    return peakKiB;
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
    Checked large;
    {
        const auto demo = StartDemo(2ull << 30, 0, 0);
        if (!demo)
            return 1;
        const MapSetRun set(*demo, out.Path());
        set.Curl(); // untimed, so that every run finds the served file in the page cache
        const std::vector<Peer> peers {{"curl", 1.6, std::nullopt, [&] { return set.Curl(); }},
                                       {"curl|tee|md5sum", 1.0, std::nullopt, [&] { return set.CurlTeeDigest(); }}};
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
        Checked small;
        if (!Compare("5,000 files of 16 KiB", set, rounds, {{"curl", 1.0, 0.8, [&] { return set.Curl(); }}}, small))
            return 1;
    }
    std::printf("5,000 files of 16 KiB, every reply held 20 ms (generating them)...\n");
    {
        const auto demo = StartDemo(16 << 10, 5000, 16 << 10, 20);
        if (!demo)
            return 1;
        const MapSetRun set(*demo, out.Path());
        Checked distant;
        if (!Compare("5,000 files of 16 KiB, 20 ms a request", set, 1,
                     {{"serial curl", 0.3, std::nullopt, [&] { return set.Curl(); }}}, distant))
            return 1;
    }
    std::printf("50,000 files of 1 KiB (generating them)...\n");
    Checked tiny;
    uint32_t tinyEntries = 0;
    {
        const auto demo = StartDemo(1 << 10, 50000, 1 << 10);
        if (!demo)
            return 1;
        const MapSetRun set(*demo, out.Path());
        set.Curl();
        tinyEntries = set.Entries();
        if (!Compare("50,000 files of 1 KiB", set, rounds, {{"curl", std::nullopt, std::nullopt, [&] { return set.Curl(); }}},
                     tiny))
            return 1;
        const double endHeld = Median(tiny.endHeld);
        std::printf("  the end held the job reading back: median %.3f s (goal: at most 2 s%s); last round %s\n", endHeld,
                    endHeld <= 2 ? ", met" : ", MISSED", tiny.last.EndText().c_str());
    }
    std::printf("one 20 MiB file, and the demo's base set with its large file 1 KiB, for the engine's memory...\n");
    const long referenceKiB = PeakKiB("one 20 MiB file", 20 << 20, rounds, out.Path());
    uint32_t baseEntries = 0;
    const long baseKiB = PeakKiB("the base set", 1 << 10, rounds, out.Path(), &baseEntries);
    if (referenceKiB < 0 || baseKiB < 0)
        return 1;
    std::printf("engine peak memory (its own VmHWM, largest over the rounds): %ld KiB for the 2 GiB file, %ld KiB "
                "for a 20 MiB one; difference %ld KiB (goal: within 10240)\n",
                large.peakKiB, referenceKiB, large.peakKiB - referenceKiB);
    const double perEntry = static_cast<double>(tiny.peakKiB - baseKiB) / (tinyEntries - baseEntries);
    std::printf("  %ld KiB for the 50,000 files of 1 KiB (%u entries), %ld KiB for the base set (%u entries): %.0f KiB "
                "for the %u entries more, %.3f KiB an entry (goal: at most 1%s)\n",
                tiny.peakKiB, tinyEntries, baseKiB, baseEntries, perEntry * (tinyEntries - baseEntries),
                tinyEntries - baseEntries, perEntry, perEntry <= 1 ? ", met" : ", MISSED");
    std::printf("read back: the engine's rchar from /proc/self/io over the download, less its reads of that file;\n"
                "  it counts every byte that read() and its kin returned from a file, the destination's\n"
                "  included, while the transfers receive from sockets with recv(), which it does not count.\n"
                "  2 GiB file: %llu (goal: its size, every byte once)\n",
                static_cast<unsigned long long>(large.last.readBackBytes));
    return 0;
}
