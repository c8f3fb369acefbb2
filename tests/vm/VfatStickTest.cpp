// The download onto a real FAT32 stick: Debian's kernel and its vfat driver under QEMU, the stick
// an emulated USB mass-storage device mounted by udisksd with the desktop's options, pulled and put
// back by hand, or a counterfeit. Every case ends with the stick's files compared with the manifest
// after a cold remount and fsck.fat -n of the image on the host.
#include "GuestMapService.h"
#include "StickVm.h"

#include <gtest/gtest.h>

#include <csignal>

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

class VfatStickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = StickVm::SkipReason(); !why.empty())
            GTEST_SKIP() << why;
    }

    // The end of every case: the stick unmounted and mounted again cold holds every file of the
    // set as the manifest says, and once the guest is off its file system is clean.
    static void ExpectExactAndClean(StickVm& vm, const GuestMapService& service)
    {
        const std::string mountPoint = vm.RemountCold();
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
    StickVm vm({});
    ASSERT_TRUE(vm.Running()) << vm.Why();
    GuestMapService service(vm, SmallSet());
    ASSERT_EQ(service.Why(), "");
    const std::string mountPoint = vm.Mount();
    ASSERT_FALSE(mountPoint.empty()) << vm.Why();
    const std::string options = vm.MountOptions(mountPoint);
    for (const char* option : {"flush", "shortname=mixed", "errors=remount-ro", "utf8"})
        EXPECT_NE(options.find(option), std::string::npos) << option << " not in " << options;

    GuestCommand download = vm.Start(service.FrontEnd(mountPoint));
    EXPECT_EQ(download.Wait(seconds(1200)), 0) << download.Transcript();
    EXPECT_NE(download.Transcript().find("\ncomplete\n"), std::string::npos) << download.Transcript();
    ExpectExactAndClean(vm, service);
}

}  // namespace
