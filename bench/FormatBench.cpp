// Formats a 64 GiB sparse image FAT32 with this program's formatter and with mkfs.fat -F 32, in
// alternating order over several rounds, and prints the median times, their ratio and the bytes each
// wrote. Both timings include the flush to the disk: ours syncs before it reports success, mkfs.fat
// fsyncs before it exits, and its image is fsynced once more (finding nothing left) before its clock
// stops, so that the comparison holds for an mkfs.fat that does not.
//
//   format_bench [folder] [rounds]     (defaults: $TMPDIR or /tmp, 5 rounds)

#include "Fat32Formatter.h"
#include "FormatFailure.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint64_t kImageBytes = 64ULL << 30;

struct Run {
    double seconds = 0;
    std::uint64_t writtenBytes = 0;    // handed to the block layer, as the kernel counts write_bytes
    std::uint64_t allocatedBytes = 0;  // what the image holds on disk afterwards
};

using Clock = std::chrono::steady_clock;

bool CreateSparseImage(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(kImageBytes)) == 0;
    if (fd >= 0)
        ::close(fd);
    return sized;
}

std::uint64_t AllocatedBytes(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

std::uint64_t OwnWriteBytes()
{
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "write_bytes:")
            return value;
    }
    return 0;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool FormatOurs(const std::string& image, Run& run)
{
    if (!CreateSparseImage(image))
        return false;
    const std::uint64_t writtenBefore = OwnWriteBytes();
    const Clock::time_point start = Clock::now();
    if (!FormatImageFat32(image, 0)) {
        std::fprintf(stderr, "format failed: %s", FormatFailureText);
        return false;
    }
    run.seconds = SecondsSince(start);
    run.writtenBytes = OwnWriteBytes() - writtenBefore;
    run.allocatedBytes = AllocatedBytes(image);
    return true;
}

bool FormatWithMkfs(const std::string& image, Run& run)
{
    if (!CreateSparseImage(image))
        return false;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"mkfs.fat", "-F", "32", image};
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, "mkfs.fat", &actions, nullptr, args.data(), environ);
    if (spawned != 0)
        spawned = ::posix_spawn(&pid, "/usr/sbin/mkfs.fat", &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    run.seconds = SecondsSince(start);
    // The kernel counts a child's block output as write_bytes / 512.
    run.writtenBytes = static_cast<std::uint64_t>(usage.ru_oublock) * 512;
    run.allocatedBytes = AllocatedBytes(image);
    return synced;
}

Run Median(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

void Print(const char* name, const Run& run)
{
    std::printf("%-9s %9.1f ms  %9.2f MiB written  %9.2f MiB allocated\n", name, run.seconds * 1000,
                static_cast<double>(run.writtenBytes) / 1048576.0,
                static_cast<double>(run.allocatedBytes) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    folder += "/format-bench.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string ours = folder + "/ours.img";
    const std::string theirs = folder + "/mkfs.img";

    std::vector<Run> ourRuns;
    std::vector<Run> mkfsRuns;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        Run ourRun;
        Run mkfsRun;
        // Alternate who goes first so that neither always meets a disk still busy with the other.
        ok = round % 2 == 0 ? FormatOurs(ours, ourRun) && FormatWithMkfs(theirs, mkfsRun)
                            : FormatWithMkfs(theirs, mkfsRun) && FormatOurs(ours, ourRun);
        ourRuns.push_back(ourRun);
        mkfsRuns.push_back(mkfsRun);
        std::printf("round %d: ours %.1f ms, mkfs.fat %.1f ms\n", round + 1, ourRun.seconds * 1000,
                    mkfsRun.seconds * 1000);
    }
    ::unlink(ours.c_str());
    ::unlink(theirs.c_str());
    ::rmdir(folder.c_str());
    if (!ok) {
        std::fprintf(stderr, "a format failed (is mkfs.fat installed?)\n");
        return 1;
    }

    const Run ourMedian = Median(ourRuns);
    const Run mkfsMedian = Median(mkfsRuns);
    std::printf("\n64 GiB sparse image, median of %d rounds\n", rounds);
    Print("ours", ourMedian);
    Print("mkfs.fat", mkfsMedian);
    std::printf("time ratio ours / mkfs.fat: %.2f\n", ourMedian.seconds / mkfsMedian.seconds);
    return 0;
}
