// The download engine onto a real FAT32 stick: the stick rig's guest (Debian's kernel under QEMU,
// an emulated USB stick served by nbdkit, mounted by udisksd with the desktop's options). Prints,
// each as a ratio, asserting nothing:
// - the ordinary job (tovek-download of the demo's set) onto the vfat stick against dd conv=fsync of
//   the set's bytes plus the end's 256 MiB of scratch onto the same stick, and against the same job
//   onto ext4 made on the same stick and mounted by udisksd;
// - 2,000 files of 16 KiB (and the set's few small files) by the engine against cp -r of the same
//   files from the guest's memory followed by sync, both onto the vfat stick.
// Times are the host's wall clock around each guest command; the guest runs under TCG, so the
// figures describe the emulated machine, whose ratios are what carries over.
//
//   vfat_stick_bench [--large-size BYTES] [--rate BYTES_PER_SECOND]

#include "GuestMapService.h"
#include "StickVm.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t kScratchBytes = 256ull << 20;

struct Timed {
    double seconds = -1;
    std::string output;
};

Timed TimeInGuest(StickVm& vm, const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = vm.Run(command, {}, std::chrono::seconds(3600));
    Timed timed;
    timed.output = run.output;
    if (run.exitCode == 0)
        timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return timed;
}

void Print(const char* what, const Timed& ours, const Timed& peer, const char* peerName)
{
    if (ours.seconds < 0 || peer.seconds < 0) {
        std::printf("%s: a run failed\n%s%s", what, ours.output.c_str(), peer.output.c_str());
        return;
    }
    std::printf("%-44s engine %7.1f s, %-22s %7.1f s, ratio %.2f\n", what, ours.seconds, peerName, peer.seconds,
                ours.seconds / peer.seconds);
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
    const std::string mountPoint = vm.Running() ? vm.Mount() : std::string();
    if (!service.Why().empty() || !smallFiles.Why().empty() || mountPoint.empty()) {
        std::fprintf(stderr, "vfat_stick_bench: the rig did not come up: %s%s%s\n", vm.Why().c_str(),
                     service.Why().c_str(), smallFiles.Why().c_str());
        return 1;
    }
    std::printf("stick: %s with %s\n", mountPoint.c_str(), vm.MountOptions(mountPoint).c_str());

    const std::uint64_t setBytes = largeSize + (2ull << 20);
    const Timed vfatJob = TimeInGuest(vm, service.FrontEnd(mountPoint) + " >/dev/null");
    Empty(vm, mountPoint);
    const Timed dd = TimeInGuest(vm, "dd if=/dev/zero of=" + StickVm::Quote(mountPoint + "/dd.bin") + " bs=1M count="
                                         + std::to_string((setBytes + kScratchBytes) >> 20) + " conv=fsync status=none");
    Empty(vm, mountPoint);
    const Timed smallJob = TimeInGuest(vm, smallFiles.FrontEnd(mountPoint) + " >/dev/null");
    Empty(vm, mountPoint);
    const Timed copy = TimeInGuest(vm, "cp -r " + StickVm::Quote(smallFiles.MapFolder() + "/.") + " "
                                           + StickVm::Quote(mountPoint) + " && sync");

    // The same stick with ext4, made in the guest and mounted by udisksd as the desktop would.
    const std::string partition = vm.Partition();
    Timed ext4Job;
    if (vm.Unmount() && vm.Run("mkfs.ext4 -q -F " + partition).exitCode == 0
        && vm.Run("udevadm trigger --action=change --settle " + partition).exitCode == 0) {
        const std::string ext4 = vm.Mount();
        if (!ext4.empty()) {
            vm.Run("chmod 0777 " + StickVm::Quote(ext4));
            ext4Job = TimeInGuest(vm, service.FrontEnd(ext4) + " >/dev/null");
        }
    }

    std::printf("set of %llu MiB, stick paced at %s\n", static_cast<unsigned long long>(setBytes >> 20),
                rate == 0 ? "what the emulation gives" : (std::to_string(rate >> 20) + " MiB/s").c_str());
    Print("ordinary job onto vfat vs dd conv=fsync", vfatJob, dd, "dd set + 256 MiB");
    Print("ordinary job onto vfat vs onto ext4", vfatJob, ext4Job, "the job onto ext4");
    Print("2,000 files of 16 KiB vs cp -r + sync", smallJob, copy, "cp -r + sync");
    return 0;
}
