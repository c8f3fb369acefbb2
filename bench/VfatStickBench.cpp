// The download engine onto a real FAT32 stick: the stick rig's guest (Debian's kernel under QEMU,
// an emulated USB stick served by nbdkit, mounted by udisksd with the desktop's options). Prints,
// each as a ratio beside its goal, asserting nothing:
// - the ordinary job (tovek-download of the demo's set) onto the vfat stick against dd conv=fsync of
//   the set's bytes plus the end's 256 MiB of scratch onto the same stick, and against the same job
//   onto ext4 made on the same stick and mounted by udisksd;
// - 2,000 files of 16 KiB (and the set's few small files) by the engine against cp -r of the same
//   files from the guest's memory followed by sync, both onto the vfat stick.
// A job is timed as the owner sees it: from its start to its "complete" line, which the front end
// prints once the stick is ejected (unmounted, checked, powered off through UDisks2), and the
// eject's part of that, from its status line on, is printed beside; the stick is then pulled and
// put back before it is used again. Times are the host's wall clock; the guest runs under TCG, so
// the figures describe the emulated machine, whose ratios are what carries over.
//
//   vfat_stick_bench [--large-size BYTES] [--rate BYTES_PER_SECOND]

#include "Completion.h"
#include "FrontEndSummary.h"
#include "GuestMapService.h"
#include "StickVm.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t kScratchBytes = 256ull << 20;
constexpr auto kJobTimeout = std::chrono::seconds(3600);

struct Timed {
    double seconds = -1; // < 0: the run failed
    double eject = -1;   // of a job: from its eject's status line to "complete"
    std::string output;
    FrontEndSummary summary; // of a job
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Timed TimeInGuest(StickVm& vm, const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = vm.Run(command, {}, kJobTimeout);
    Timed timed;
    timed.output = run.output;
    if (run.exitCode == 0)
        timed.seconds = SecondsSince(start);
    return timed;
}

// The front end's job, each line taken as it comes; mountPoint is where the stick is mounted again
// once the job ejected it and it was pulled and put back, empty when it could not be.
Timed TimeJob(StickVm& vm, const std::string& command, std::string& mountPoint)
{
    const auto start = std::chrono::steady_clock::now();
    GuestCommand job = vm.Start(command);
    Timed timed;
    double ejectAt = -1;
    double completeAt = -1;
    for (auto line = job.ReadLine(kJobTimeout); line; line = job.ReadLine(kJobTimeout)) {
        if (*line == std::string("status ") + kEjectingText)
            ejectAt = SecondsSince(start);
        else if (*line == "complete")
            completeAt = SecondsSince(start);
    }
    const int exit = job.Wait(kJobTimeout);
    timed.output = job.Transcript();
    if (!job.Lines().empty())
        timed.summary = FrontEndSummary::Of(job.Lines().back());
    if (exit == 0 && completeAt >= 0) {
        timed.seconds = completeAt;
        timed.eject = ejectAt >= 0 ? completeAt - ejectAt : -1;
    }
    mountPoint = vm.Pull("") && vm.PutBack() ? vm.Mount() : std::string();
    return timed;
}

// "S s", with "(eject E s)" for a job that printed its eject's status.
std::string Seconds(const Timed& timed)
{
    char text[64];
    if (timed.eject >= 0)
        std::snprintf(text, sizeof text, "%.1f s (eject %.1f s)", timed.seconds, timed.eject);
    else
        std::snprintf(text, sizeof text, "%.1f s", timed.seconds);
    return text;
}

void Print(const char* what, const Timed& ours, const Timed& peer, const char* peerName, double goal)
{
    if (ours.seconds < 0 || peer.seconds < 0) {
        std::printf("%s: a run failed\n%s%s", what, ours.output.c_str(), peer.output.c_str());
        return;
    }
    const double ratio = ours.seconds / peer.seconds;
    std::printf("%s: engine %s, %s %s, ratio %.2f (goal: at most %.2f%s)\n", what, Seconds(ours).c_str(), peerName,
                Seconds(peer).c_str(), ratio, goal, ratio <= goal ? ", met" : ", MISSED");
    std::printf("  the engine's end held %s\n", ours.summary.EndText().c_str());
}

// Empties the stick's file system between runs, so each starts from the same room.
void Empty(StickVm& vm, const std::string& mountPoint)
{
    vm.Run("rm -rf " + StickVm::Quote(mountPoint) + "/* && sync");
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t largeSize = 256ull << 20;
    std::uint64_t rate = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--large-size") == 0)
            largeSize = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (const std::string why = StickVm::SkipReason(); !why.empty()) {
        std::fprintf(stderr, "vfat_stick_bench: %s\n", why.c_str());
        return 1;
    }
    StickVm::Options stick;
    stick.stickBytes = largeSize + kScratchBytes + (512ull << 20);
    stick.bytesPerSecond = rate;
    stick.memoryMiB = static_cast<unsigned>(1024 + 2 * (largeSize >> 20));
    StickVm vm(stick);
    DemoService::Options set;
    set.largeFileSize = largeSize;
    GuestMapService service(vm, set, "/tmp/set");
    DemoService::Options small;
    small.largeFileSize = 0;
    small.extraFiles = 2000;
    small.extraFileSize = 16 * 1024;
    GuestMapService smallFiles(vm, small, "/tmp/small");
    std::string mountPoint = vm.Running() ? vm.Mount() : std::string();
    if (!service.Why().empty() || !smallFiles.Why().empty() || mountPoint.empty()) {
        std::fprintf(stderr, "vfat_stick_bench: the rig did not come up: %s%s%s\n", vm.Why().c_str(),
                     service.Why().c_str(), smallFiles.Why().c_str());
        return 1;
    }
    std::printf("stick: %s with %s\n", mountPoint.c_str(), vm.MountOptions(mountPoint).c_str());

    const std::uint64_t setBytes = largeSize + (2ull << 20);
    const Timed vfatJob = TimeJob(vm, service.FrontEnd(mountPoint), mountPoint);
    Timed dd;
    Timed ddRead;
    Timed smallJob;
    Timed copy;
    if (!mountPoint.empty()) {
        Empty(vm, mountPoint);
        dd = TimeInGuest(vm, "dd if=/dev/zero of=" + StickVm::Quote(mountPoint + "/dd.bin") + " bs=1M count="
                                 + std::to_string((setBytes + kScratchBytes) >> 20) + " conv=fsync status=none");
        // What the engine's read-back costs at the least: the set's bytes read back from the stick.
        if (dd.seconds >= 0 && vm.DropCaches())
            ddRead = TimeInGuest(vm, "dd if=" + StickVm::Quote(mountPoint + "/dd.bin") + " of=/dev/null bs=1M count="
                                         + std::to_string(setBytes >> 20) + " status=none");
        Empty(vm, mountPoint);
        smallJob = TimeJob(vm, smallFiles.FrontEnd(mountPoint), mountPoint);
    }
    if (!mountPoint.empty()) {
        Empty(vm, mountPoint);
        copy = TimeInGuest(vm, "cp -r " + StickVm::Quote(smallFiles.MapFolder() + "/.") + " "
                                   + StickVm::Quote(mountPoint) + " && sync");
    }

    // The same stick with ext4, made in the guest and mounted by udisksd as the desktop would.
    const std::string partition = vm.Partition();
    Timed ext4Job;
    if (!mountPoint.empty() && vm.Unmount() && vm.Run("mkfs.ext4 -q -F " + partition).exitCode == 0
        && vm.Run("udevadm trigger --action=change --settle " + partition).exitCode == 0) {
        const std::string ext4 = vm.Mount();
        if (!ext4.empty()) {
            vm.Run("chmod 0777 " + StickVm::Quote(ext4));
            std::string again;
            ext4Job = TimeJob(vm, service.FrontEnd(ext4), again);
        }
    }
    if (mountPoint.empty())
        std::fprintf(stderr, "vfat_stick_bench: the stick did not come back after an eject: %s\n", vm.Why().c_str());

    std::printf("set of %llu MiB, stick paced at %s; a job counts from its start to \"complete\", its eject "
                "included\n",
                static_cast<unsigned long long>(setBytes >> 20),
                rate == 0 ? "what the emulation gives" : (std::to_string(rate >> 20) + " MiB/s").c_str());
    Print("ordinary job onto vfat vs dd conv=fsync", vfatJob, dd, "dd set + 256 MiB", 1.3);
    if (vfatJob.seconds >= 0 && dd.seconds >= 0 && ddRead.seconds >= 0)
        std::printf("  beside it the stick's limit, dd's write then a read of the set's bytes past the cache: %.1f + %.1f"
                    " s, the engine / that = %.2f; without its eject %.2f\n",
                    dd.seconds, ddRead.seconds, vfatJob.seconds / (dd.seconds + ddRead.seconds),
                    (vfatJob.seconds - vfatJob.eject) / (dd.seconds + ddRead.seconds));
    Print("ordinary job onto vfat vs onto ext4", vfatJob, ext4Job, "the job onto ext4", 1.1);
    Print("2,000 files of 16 KiB vs cp -r + sync", smallJob, copy, "cp -r + sync", 0.25);
    return 0;
}
