// The download onto a real FAT32 stick: Debian's kernel and its vfat driver under QEMU, the stick
// an emulated USB mass-storage device mounted by udisksd with the desktop's options, pulled and put
// back by hand, or a counterfeit. Every case ends with the stick's files compared with the manifest
// after a cold remount and fsck.fat -n of the image on the host.
#include "GuestMapService.h"
#include "StickVm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

using std::chrono::seconds;

// A set that moves enough through the stick to meet its cache and pace, with small files
// beside the large one, and leaves room on a 640 MiB stick for the end's 256 MiB scratch write.
DemoService::Options SmallSet()
{
    DemoService::Options options;
    options.largeFileSize = 48ull << 20;
    options.extraFiles = 120;
    options.extraFileSize = 16 * 1024;
    return options;
}

constexpr auto kDownloadTimeout = seconds(1200);

// The lines the front end printed that start with prefix.
long Count(const GuestCommand& command, std::string_view prefix)
{
    return std::count_if(command.Lines().begin(), command.Lines().end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
}

// The guest up with the set's service and the stick mounted by udisksctl, where most cases begin.
struct MountedStick {
    MountedStick(const StickVm::Options& stick, const DemoService::Options& set)
        : vm(stick), service(vm, set), mountPoint(service.Why().empty() ? vm.Mount() : std::string())
    {
    }
    std::string Why() const { return vm.Why() + service.Why(); }

    StickVm vm;
    GuestMapService service;
    std::string mountPoint;
};

class VfatStickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = StickVm::SkipReason(); !why.empty())
            GTEST_SKIP() << why;
    }

    // The end of every complete download: the program ejected the stick (unmounted, mended where
    // a pull left it marked or with lost clusters, powered off), so the owner takes it out, and
    // put back and mounted cold it holds every file of the set as the manifest says; once the guest
    // is off its file system is clean, whether it was pulled meanwhile or not.
    void ExpectEjectedExact(StickVm& vm, const GuestMapService& service, const GuestCommand& download)
    {
        EXPECT_EQ(Count(download, "ejected"), 1) << download.Transcript();
        EXPECT_EQ(Count(download, "complete"), 1) << download.Transcript();
        EXPECT_EQ(vm.MountPoint(), "") << "still mounted after the eject";
        ASSERT_TRUE(vm.Pull("")) << vm.Why();
        ASSERT_TRUE(vm.PutBack()) << vm.Why();
        const std::string mountPoint = vm.Mount();
        ASSERT_FALSE(mountPoint.empty()) << vm.Why();
        EXPECT_EQ(service.Mismatches(mountPoint), "");
        ASSERT_TRUE(vm.Unmount()) << vm.Why();
        vm.PowerOff();
        const ToolRun check = vm.Image().CheckFileSystem();
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_FALSE(vm.Image().DirtyMark());
    }
};

TEST_F(VfatStickTest, OrdinarySetThroughUdisksMountIsExactAndClean)
{
    MountedStick rig(StickVm::Options {}, SmallSet());
    ASSERT_FALSE(rig.mountPoint.empty()) << rig.Why();
    auto& [vm, service, mountPoint] = rig;
    const std::string options = vm.MountOptions(mountPoint);
    for (const char* option : {"flush", "shortname=mixed", "errors=remount-ro", "utf8"})
        EXPECT_NE(options.find(option), std::string::npos) << option << " not in " << options;

    GuestCommand download = vm.Start(service.FrontEnd(mountPoint));
    EXPECT_EQ(download.Wait(kDownloadTimeout), 0) << download.Transcript();
    ExpectEjectedExact(vm, service, download);
}

// The program's own formatter on the stick's partition in the guest, through the block device as
// the drive page formats it, then the kernel's vfat driver mounts and fills what it made.
TEST_F(VfatStickTest, StickFormattedByTheProgramTakesTheSetExactAndClean)
{
    StickVm::Options stick;
    stick.contents = StickImage::Contents::Unformatted;
    StickVm vm(stick);
    ASSERT_TRUE(vm.Running()) << vm.Why();
    const std::string partition = vm.Partition();
    ASSERT_FALSE(partition.empty());
    const ToolRun format = vm.Run(std::string(TOVEK_FORMAT_CLIENT " ")
                                  + std::filesystem::path(partition).filename().string());
    ASSERT_EQ(format.output, "formatted\n");
    // Where the desktop's disk service runs, the formatter has it mount the new file system; udev
    // may still be probing the partition it made when the mount is first looked for.
    std::string mountPoint = vm.MountPoint();
    for (int look = 0; look < 60 && mountPoint.empty(); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        mountPoint = vm.MountPoint();
    }
    ASSERT_FALSE(mountPoint.empty());
    GuestMapService service(vm, SmallSet());
    ASSERT_EQ(service.Why(), "");

    GuestCommand download = vm.Start(service.FrontEnd(mountPoint));
    EXPECT_EQ(download.Wait(kDownloadTimeout), 0) << download.Transcript();
    ExpectEjectedExact(vm, service, download);
}

// FAT has no inode numbers on disk: when the kernel forgets a file, it hands out a new number the
// next time it meets it. The stick is still the same stick, so nothing may be held as pulled.
TEST_F(VfatStickTest, CachesDroppedDuringAPassHoldNothing)
{
    MountedStick rig(StickVm::Options {}, SmallSet());
    ASSERT_FALSE(rig.mountPoint.empty()) << rig.Why();
    auto& [vm, service, mountPoint] = rig;

    GuestCommand download = vm.Start(service.FrontEnd(mountPoint));
    ASSERT_TRUE(download.WaitForLine({"pass 1"}, seconds(300))) << download.Transcript();
    GuestCommand forgetting = vm.Start("while :; do echo 3 > /proc/sys/vm/drop_caches; sleep 0.5; done");
    const int exit = download.Wait(kDownloadTimeout);
    forgetting.Signal(SIGTERM);
    forgetting.Wait(seconds(60));
    EXPECT_EQ(Count(download, "hold"), 0) << download.Transcript();
    EXPECT_EQ(Count(download, "pass "), 1) << download.Transcript();
    EXPECT_EQ(exit, 0) << download.Transcript();
    ExpectEjectedExact(vm, service, download);
}

// A set whose large file takes the emulated stick several seconds, so a pull lands inside it.
DemoService::Options LargeFileSet()
{
    DemoService::Options options = SmallSet();
    options.largeFileSize = 96ull << 20;
    return options;
}

// Waits until the front end writes the large file, then pulls the stick; the mount point it had.
void PullDuringLargeFile(StickVm& vm, GuestCommand& download, const std::string& mountPoint)
{
    ASSERT_TRUE(download.WaitForLine({"progress KOREA.MAP"}, seconds(600))) << download.Transcript();
    ASSERT_TRUE(vm.Pull(mountPoint)) << vm.Why();
    ASSERT_TRUE(download.WaitForLine({"hold"}, seconds(120))) << download.Transcript();
    EXPECT_EQ(download.Lines().back().rfind("hold gone", 0), 0u) << download.Transcript();
}

// The hand pull in the middle of the large file, then put back: told pulled once, no pass before
// the stick is back, then mended (a pull leaves the FAT half-written and marked) and taken up
// where it comes back: where it was, or elsewhere where its old place is still taken, as by a
// folder left behind there. Exact, and the stick clean after the eject.
TEST_F(VfatStickTest, HandPullDuringLargeFileThenPutBackResumesExactAndClean)
{
    const struct {
        const char* what;
        bool oldPlaceTaken;
    } cases[] = {
        {"back where it was", false},
        {"back elsewhere", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MountedStick rig(StickVm::Options {}, LargeFileSet());
        ASSERT_FALSE(rig.mountPoint.empty()) << rig.Why();
        auto& [vm, service, mountPoint] = rig;

        GuestCommand download = vm.Start(service.FrontEnd(mountPoint, {"--progress"}));
        PullDuringLargeFile(vm, download, mountPoint);
        if (c.oldPlaceTaken) {
            ASSERT_EQ(vm.Run("mkdir -p " + StickVm::Quote(mountPoint)).exitCode, 0);
        }
        ASSERT_TRUE(vm.PutBack()) << vm.Why();
        const std::string backAt = vm.Mount();
        ASSERT_FALSE(backAt.empty()) << vm.Why();
        EXPECT_EQ(backAt != mountPoint, c.oldPlaceTaken) << backAt;
        EXPECT_EQ(download.Wait(kDownloadTimeout), 0) << download.Transcript();
        EXPECT_EQ(Count(download, "hold"), 1) << download.Transcript();
        EXPECT_EQ(Count(download, "pass "), 2) << download.Transcript();
        EXPECT_EQ(Count(download, "log Remount : "), 1) << download.Transcript();
        ExpectEjectedExact(vm, service, download);
    }
}

// Counterfeits that keep only their first 40 MiB: one reads zeros past them, one wraps what comes
// after over its beginning, where its FATs lie. The set of 53 MiB does not fit: the download holds
// the stick as damaged, never as full, and never says complete.
TEST_F(VfatStickTest, CounterfeitsPastTheirCapacityAreHeldDamagedNeverFull)
{
    using Mode = StickServer::Counterfeit::Mode;
    for (const Mode mode : {Mode::Drop, Mode::Wrap}) {
        SCOPED_TRACE(mode == Mode::Drop ? "drops past its capacity" : "wraps over its FATs");
        StickVm::Options stick;
        stick.counterfeit = {mode, 40ull << 20};
        MountedStick rig(stick, SmallSet());
        ASSERT_FALSE(rig.mountPoint.empty()) << rig.Why();
        auto& [vm, service, mountPoint] = rig;

        GuestCommand download = vm.Start(service.FrontEnd(mountPoint));
        const auto held = download.WaitForLine({"hold", "complete"}, kDownloadTimeout);
        ASSERT_TRUE(held) << download.Transcript();
        EXPECT_EQ(held->rfind("hold damaged", 0), 0u) << download.Transcript();
        download.Signal(SIGTERM);
        download.Wait(seconds(120));
        EXPECT_EQ(Count(download, "complete"), 0) << download.Transcript();
        EXPECT_EQ(Count(download, "hold no-room"), 0) << download.Transcript();
        // What the kernel and fsck make of such a file system is the counterfeit's, not the
        // program's: it is recorded, not judged.
        if (mode == Mode::Drop) {
            const std::string remounted = vm.RemountCold();
            ASSERT_FALSE(remounted.empty()) << vm.Why();
            EXPECT_NE(service.Mismatches(remounted), "");
            vm.Unmount();
        }
        vm.PowerOff();
        RecordProperty(mode == Mode::Drop ? "fsck_drop" : "fsck_wrap", vm.Image().CheckFileSystem().output);
    }
}

// A FAT folder holds at most 65,536 entries of 32 bytes, and a long name takes one for every 13
// of its characters and one more: 20,000 files with 36-character names in one folder can never go
// onto the stick, which is told before the first byte, in its own words, with nothing written.
TEST_F(VfatStickTest, AFolderBeyondFatsLimitIsRefusedBeforeTheFirstByte)
{
    MountedStick rig(StickVm::Options {}, SmallSet());
    ASSERT_FALSE(rig.mountPoint.empty()) << rig.Why();
    auto& [vm, service, mountPoint] = rig;
    std::string list = R"("MANY":{"type":"D")";
    for (int i = 0; i < 20000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "a_rather_long_file_name_number_%05d", i);
        list += std::string(R"(,")") + name + R"(":{"type":"F","value":[16,""]})";
    }
    const std::string manifest = R"({"Version":"v","TotalSize":320000,"FileCount":20001,"list":{)" + list + "}}}";
    ASSERT_EQ(vm.Run("cat > /tmp/many.json", manifest).exitCode, 0);
    const ToolRun run = vm.Run("exec " + StickVm::Quote(TOVEK_DOWNLOAD_PATH) + " --manifest /tmp/many.json --dest "
                               + StickVm::Quote(mountPoint) + " --host http://127.0.0.1:9 --src s --ver v");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("failure 맵 데이터의 한 폴더에 들어갈 파일이"), std::string::npos) << run.output;
    EXPECT_EQ(vm.Run("ls -A " + StickVm::Quote(mountPoint)).output, "") << "written before the refusal";
}

}  // namespace
