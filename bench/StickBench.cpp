// The whole download engine (the headless front end, as a process) onto a slow stick: the test
// file system taking writes at one rate and giving back reads at another, as a USB stick does. The
// map set is engine_bench's 2 GiB file. Each round times, one after the other:
// - the engine reading back what it wrote, and the engine with --no-read-back, from a file host
//   faster than the stick: the first, the whole job with the end's steps (the scratch write that
//   pushes the stick's own cache out, the last read-back, the re-check of a sample), against the
//   stick's own limit, the time to write the set at its write rate plus the time to read it at its
//   read rate, both as set and as measured in the same run (`dd` of the served file onto the
//   stick in blocks of 1 MiB, then a read of that file past the page cache), since the stick gives
//   a little less than the rates set, and that limit with the scratch written at the measured
//   rate; the second, the write path alone with its periodic flushes, against the `dd`;
// - the same two from a file host paced at half the stick's write rate, where the network is the
//   slower side: what reading back while the set arrives adds to the whole job, the end's steps
//   aside, which cost the same whatever the network.
// Prints the median times and their ratios, each beside its goal, how long the end held the job,
// split into its steps, and how far the remaining time the page showed was from the time really
// left (the engine reading back runs with --progress, each line time-stamped as it comes). Needs
// root (the stick is a FUSE mount over a tmpfs of the set's size and 512 MiB, in memory) and
// about twice the set's size free under $TMPDIR (else /tmp; --out DIR instead).

#include "BenchProcess.h"
#include "DemoService.h"
#include "DownloadProgress.h"
#include "FrontEndSummary.h"
#include "TempDir.h"
#include "TestSticks.h"
#include "TimeLeftError.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Options {
    uint64_t size = 2ull << 30;
    uint64_t writeRate = 40ull << 20;
    uint64_t readRate = 80ull << 20;
    int rounds = 1;
};

// The stick's room beyond the set: the end's scratch, the set's small files, and to spare.
constexpr uint64_t kRoomBeside = 512ull << 20;

// The remaining time is compared from this moment of a run on: before, the rates are still
// being learnt.
constexpr double kTimeLeftFrom = 30;

// Seconds to read the file as the stick gives it back: written out, dropped from the page cache,
// read in blocks of 1 MiB; < 0 on failure.
double ReadPastTheCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    std::vector<char> block(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    ssize_t got = 0;
    while ((got = ::read(fd, block.data(), block.size())) > 0) {
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return got == 0 ? seconds : -1;
}

// The set from one demo service onto the stick, with or without the read-back.
class StickRun final {
public:
    StickRun(const DemoService& demo, const FaultyStick& stick, std::string out)
        : m_demo(demo), m_stick(stick), m_out(std::move(out))
    {
    }

    // The stick's own limit, measured: the set copied onto it in large blocks from the served file,
    // then read back past the page cache. Seconds of each; < 0 on failure.
    std::pair<double, double> StickLimit() const
    {
        Clear();
        const std::string file = m_stick.Path() + "/peer.bin";
        const Outcome written = Run({"dd", "if=" + m_demo.LocalMapFile(demo::kLargeFile), "of=" + file, "bs=1M",
                                     "conv=fdatasync", "status=none"},
                                    m_out + "/dd.out");
        const double read = ReadPastTheCache(file);
        Clear();
        return {written.seconds, read};
    }

    // Reading back, the page's figures are printed at every tick and every line is kept.
    Outcome Engine(bool readBack) const
    {
        Clear();
        std::vector<std::string> argv = m_demo.FrontEndCommand(TOVEK_DOWNLOAD_PATH, m_stick.Path());
        argv.push_back(readBack ? "--progress" : "--no-read-back");
        Outcome outcome = Run(argv, m_out + "/engine.out", readBack);
        Clear();
        return outcome;
    }

private:
    // Every run finds an empty stick; what was written goes through the stick's own file system.
    void Clear() const
    {
        std::error_code ignored;
        for (const auto& item : std::filesystem::directory_iterator(m_stick.Path(), ignored))
            if (item.path().filename() != ".fault")
                std::filesystem::remove_all(item.path(), ignored);
    }

    const DemoService& m_demo;
    const FaultyStick& m_stick;
    std::string m_out;
};

// The medians over the rounds of one file host.
struct Medians {
    double withReadBack = 0;
    double without = 0;
    FrontEndSummary end; // the run reading back: each figure the median over the rounds
};

std::string TimeLeftText(const std::optional<TimeLeftError>& error)
{
    if (!error)
        return "no figures";
    char text[320];
    std::snprintf(text, sizeof text,
                  "largest error %.1f s (showed %.0f s, %.1f s left), median %.1f s (signed %+.1f s); of the time "
                  "left (where %.0f s or more): largest %.0f %%, median %.0f %%",
                  error->largestSeconds, error->largestShown, error->largestLeft, error->medianSeconds,
                  error->medianSigned, TimeLeftError::kShareFloor, 100 * error->largestShare, 100 * error->medianShare);
    return text;
}

// The remaining time of one run reading back, from kTimeLeftFrom on, and split where the end
// began: the moment its status line came (the page's "checking the stick").
struct TimeLeft {
    std::optional<TimeLeftError> all;
    std::optional<TimeLeftError> beforeEnd;
    std::optional<TimeLeftError> duringEnd;
    double endAt = -1;

    explicit TimeLeft(const std::vector<StampedLine>& lines)
    {
        const std::string checking = std::string("status ") + DownloadProgress::kCheckingStickText;
        for (const StampedLine& line : lines) {
            if (line.text == checking) {
                endAt = line.at;
                break;
            }
        }
        all = TimeLeftError::Of(lines, kTimeLeftFrom);
        if (endAt >= 0) {
            beforeEnd = TimeLeftError::Of(lines, kTimeLeftFrom, endAt);
            duringEnd = TimeLeftError::Of(lines, std::max(kTimeLeftFrom, endAt));
        }
    }

    void Print() const
    {
        std::printf("    remaining time from %.0f s on: %s\n", kTimeLeftFrom, TimeLeftText(all).c_str());
        std::printf("      before the end (it began at %.1f s): %s\n", endAt, TimeLeftText(beforeEnd).c_str());
        std::printf("      during the end: %s\n", TimeLeftText(duringEnd).c_str());
    }
};

// Times the engine with and without the read-back over rounds, alternating which goes first;
// false when a run failed.
bool Compare(const char* what, const StickRun& run, int rounds, Medians& medians)
{
    std::vector<double> with;
    std::vector<double> plain;
    std::vector<FrontEndSummary> ends;
    std::vector<double> largestErrors;
    std::vector<double> medianErrors;
    for (int round = 0; round < rounds; ++round) {
        const bool readBackFirst = round % 2 == 0;
        Outcome first = run.Engine(readBackFirst);
        Outcome second = run.Engine(!readBackFirst);
        const Outcome& ours = readBackFirst ? first : second;
        const Outcome& theirs = readBackFirst ? second : first;
        if (ours.seconds < 0 || theirs.seconds < 0) {
            std::fprintf(stderr, "%s, round %d: the engine failed (%s | %s)\n", what, round + 1, ours.lastLine.c_str(),
                         theirs.lastLine.c_str());
            return false;
        }
        with.push_back(ours.seconds);
        plain.push_back(theirs.seconds);
        ends.push_back(FrontEndSummary::Of(ours.lastLine));
        const TimeLeft timeLeft(ours.lines);
        if (timeLeft.all) {
            largestErrors.push_back(timeLeft.all->largestSeconds);
            medianErrors.push_back(timeLeft.all->medianSeconds);
        }
        std::printf("  round %d: read back %.1f s (end held %s), --no-read-back %.1f s\n", round + 1, ours.seconds,
                    ends.back().EndText().c_str(), theirs.seconds);
        timeLeft.Print();
    }
    medians.withReadBack = Median(with);
    medians.without = Median(plain);
    const auto median = [&ends](auto field) {
        std::vector<double> values;
        for (const FrontEndSummary& end : ends)
            values.push_back(static_cast<double>(end.*field));
        return Median(values);
    };
    medians.end.parsed = true;
    medians.end.scratchBytes = static_cast<uint64_t>(median(&FrontEndSummary::scratchBytes));
    medians.end.endHeld = median(&FrontEndSummary::endHeld);
    medians.end.scratch = median(&FrontEndSummary::scratch);
    medians.end.lastReadBack = median(&FrontEndSummary::lastReadBack);
    medians.end.recheck = median(&FrontEndSummary::recheck);
    std::printf("%s, median of %d rounds: read back %.1f s, --no-read-back %.1f s; end held %s\n", what, rounds,
                medians.withReadBack, medians.without, medians.end.EndText().c_str());
    if (!largestErrors.empty())
        std::printf("  remaining time, median over the rounds: largest error %.1f s, median error %.1f s\n",
                    Median(largestErrors), Median(medianErrors));
    return true;
}

std::unique_ptr<DemoService> StartDemo(uint64_t size, uint64_t pace)
{
    DemoService::Options options;
    options.largeFileSize = size;
    options.pace = pace;
    auto demo = std::make_unique<DemoService>(options);
    if (!demo->Running()) {
        std::fprintf(stderr, "the demo service did not start:\n%s", demo->StartupLog().c_str());
        return nullptr;
    }
    return demo;
}

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const uint64_t value = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--size")
            options.size = value;
        else if (flag == "--write-rate")
            options.writeRate = value;
        else if (flag == "--read-rate")
            options.readRate = value;
        else if (flag == "--rounds")
            options.rounds = std::max(1, static_cast<int>(value));
        else if (flag == "--out")
            ::setenv("TMPDIR", argv[i + 1], 1); // where TempDir, the demo's data and the stick go
        else
            return false;
    }
    return argc % 2 == 1 && options.writeRate > 0 && options.readRate > 0;
}

// The stick-bound job against the stick's limit, as set and as measured, without and with the
// end's scratch written at the measured rate.
bool PrintLimit(const Options& options, const StickRun& run, const Medians& medians)
{
    const auto [written, read] = run.StickLimit();
    if (written < 0 || read < 0) {
        std::fprintf(stderr, "stick_bench: the stick's own limit could not be measured\n");
        return false;
    }
    const double size = static_cast<double>(options.size);
    const double limit = size / static_cast<double>(options.writeRate) + size / static_cast<double>(options.readRate);
    const double measured = written + read;
    const double scratch = static_cast<double>(medians.end.scratchBytes) * written / size;
    const double ratio = medians.withReadBack / measured;
    std::printf("  the stick's limit as set (written at %.0f MiB/s, then read at %.0f MiB/s): %.1f s\n",
                static_cast<double>(options.writeRate) / (1 << 20), static_cast<double>(options.readRate) / (1 << 20),
                limit);
    std::printf("  the stick's limit as measured (dd onto it %.1f s, %.1f MiB/s, then a read past the cache %.1f s): "
                "%.1f s; with the end's %.0f MiB of scratch written at dd's rate %.1f s more: %.1f s\n",
                written, size / (1 << 20) / written, read, measured,
                static_cast<double>(medians.end.scratchBytes) / (1 << 20), scratch, measured + scratch);
    std::printf("  read back with the end's steps / limit measured = %.3f (goal: at most 1.20%s); / limit measured"
                " with the scratch = %.3f; / limit as set = %.3f\n",
                ratio, ratio <= 1.20 ? ", met" : ", MISSED", medians.withReadBack / (measured + scratch),
                medians.withReadBack / limit);
    std::printf("  the write path alone: --no-read-back / dd onto the stick = %.3f (the flushes every 32 MiB / 2 s,"
                " the writeback steps, the closes)\n",
                medians.without / written);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: stick_bench [--size BYTES (2 GiB)] [--write-rate BYTES/S (40 MiB)]\n"
                             "                   [--read-rate BYTES/S (80 MiB)] [--rounds N (1)] [--out DIR]\n");
        return 2;
    }
    if (const std::string why = FaultyStick::SkipReason(); !why.empty()) {
        std::fprintf(stderr, "stick_bench: %s\n", why.c_str());
        return 1;
    }
    const TempDir out;
    // Room of its own, as a stick has: where its folder shares a disk with others writing, the
    // engine rightly takes room that falls by far more than it wrote for a damaged stick.
    FaultyStick::Options room;
    room.sizeBytes = options.size + kRoomBeside;
    FaultyStick stick(room);
    if (!stick.Problem().empty()) {
        std::fprintf(stderr, "stick_bench: %s\n", stick.Problem().c_str());
        return 1;
    }
    const std::string slow = "slow " + std::to_string(options.writeRate) + " " + std::to_string(options.readRate);
    if (!stick.Set(slow)) {
        std::fprintf(stderr, "stick_bench: the stick does not take \"%s\"\n", slow.c_str());
        return 1;
    }
    std::printf("engine: %s\nstick: %s, writing %.0f MiB/s, reading %.0f MiB/s; %.0f MiB, %d rounds\n",
                TOVEK_DOWNLOAD_PATH, stick.Path().c_str(), static_cast<double>(options.writeRate) / (1 << 20),
                static_cast<double>(options.readRate) / (1 << 20), static_cast<double>(options.size) / (1 << 20),
                options.rounds);

    {
        std::printf("a file host faster than the stick (generating the set)...\n");
        const auto demo = StartDemo(options.size, 0);
        if (!demo)
            return 1;
        const StickRun run(*demo, stick, out.Path());
        Medians medians;
        if (!Compare("stick-bound", run, options.rounds, medians) || !PrintLimit(options, run, medians))
            return 1;
    }
    {
        const uint64_t pace = options.writeRate / 2;
        std::printf("a file host paced at %.0f MiB/s, half the stick's write rate (generating the set)...\n",
                    static_cast<double>(pace) / (1 << 20));
        const auto demo = StartDemo(options.size, pace);
        Medians medians;
        if (!demo || !Compare("network-bound", StickRun(*demo, stick, out.Path()), options.rounds, medians))
            return 1;
        const double whileArriving = (medians.withReadBack - medians.end.endHeld) / medians.without;
        std::printf("  read back / --no-read-back = %.3f; the end's %.1f s aside = %.3f (goal: at most 1.05%s)\n",
                    medians.withReadBack / medians.without, medians.end.endHeld, whileArriving,
                    whileArriving <= 1.05 ? ", met" : ", MISSED");
    }
    return 0;
}
