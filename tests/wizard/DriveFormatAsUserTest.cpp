/*
 * Formats a loop device as an ordinary user through a mock disk service, and checks what that user
 * is told and what became of the stick. Each case partitions an image file, attaches the
 * partition, starts the mock with the answer it is to give, then runs the client program as the
 * test user. The client's output, the mock's action log and the mount state are compared in turn.
 */
#include "ExternalTool.h"
#include "LoopDevice.h"
#include "TempDir.h"
#include "TestUser.h"
#include "UDisksClient.h"
#include "UDisksMock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

constexpr std::uint64_t kMiB = 1048576;

const std::string kQuestion =
    "question|포맷을 시작하면 선택한 저장장치안의 파일이 모두 삭제되고 FAT32로 변경됩니다.\r\n그래도 포맷하시겠습니까?\n";

// The owner, not root, formats a stick from the drive page: the disk service asks polkit, the
// page tells the outcome, and the stick is mounted afterwards as the desktop expects.
TEST(DriveFormatAsUserTest, TheOwnerFormatsAStickFromTheDrivePageThroughTheDiskService)
{
    const TestUser user;
    if (!user.Ready())
        GTEST_SKIP() << user.Why();
    // A refusal ends at the first OpenDevice, before Unmount, so the stick must still be mounted
    // afterwards.
    const struct {
        const char* scene;
        Authorisation answer;
        std::string shown;
        std::vector<std::string> actions;
        int nextButton;
    } cases[] = {
        {"the owner agrees", Authorisation::Granted, kQuestion + "information|포맷이 완료되었습니다.\n",
         {"OpenDevice", "Unmount", "OpenDevice", "SetType", "Rescan", "Mount"}, 145},
        {"the owner refuses", Authorisation::Refused,
         kQuestion + "error|Failed to open device - close any files before formatting and make sure you have Admin "
                     "rights when using fat32format\n Are you SURE you're formatting the RIGHT DRIVE!!!\n"
                     "GetLastError()=13: Not authorized to perform operation\n\n",
         {"OpenDevice"}, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        // The client runs as another user with this directory as its HOME, so that user must be
        // able to write here.
        TempDir dir;
        ::chmod(dir.Path().c_str(), 0777);
        const std::string image = dir / "stick.img";
        WriteFile(image, "");
        // One MiB ahead of the partition and 64 MiB for it. sfdisk's start of 2048 sectors of 512
        // bytes is 1,048,576 bytes, which has to agree with the loop offset and partitionOffset
        // below.
        std::filesystem::resize_file(image, kMiB + 64 * kMiB);
        ASSERT_EQ(RunTool({"sfdisk", "-q", image}, "label: dos\nstart=2048, type=7\n").exitCode, 0);
        LoopDevice volume(image, {"--offset", std::to_string(kMiB)});
        if (volume.Name().empty())
            GTEST_SKIP() << volume.Why();
        MockStick stick;
        stick.device = volume.Path();
        stick.partitionNumber = 1;
        stick.partitionOffset = kMiB;
        stick.diskImage = image;
        const UDisksMock service(stick, c.answer);
        ASSERT_TRUE(service.Running()) << service.Why();

        const ToolRun run = user.Run({WIZARD_FORMAT_CLIENT, volume.Name()},
                                     {"DBUS_SYSTEM_BUS_ADDRESS=" + service.BusAddress(), "HOME=" + dir.Path(),
                                      "QT_QPA_PLATFORM=offscreen", "QTWEBENGINE_DISABLE_SANDBOX=1"});
        // Other output may surround this text, but the last message must directly precede the
        // button line.
        EXPECT_NE(run.output.find(c.shown + "next button " + std::to_string(c.nextButton) + "\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(service.ActionNames(), c.actions) << service.ActionLog();
        // Formatted or not, the stick is mounted where the desktop shows it.
        {
            const ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", service.BusAddress());
            struct stat device {};
            ASSERT_EQ(::stat(volume.Path().c_str(), &device), 0);
            UDisksClient disks;
            UDisksBlock block;
            // st_rdev is the number of the device node itself; st_dev would be that of the file
            // system holding the node.
            ASSERT_TRUE(disks.Connect() && disks.FindBlock(device.st_rdev, block));
            EXPECT_EQ(block.mountPoints, 1u);
        }
        // A refused stick is still blank, with no FAT for fsck to check.
        if (c.answer == Authorisation::Granted) {
            const ToolRun fsck = RunTool({"fsck.fat", "-n", volume.Path()});
            EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
        }
    }
}

}  // namespace
