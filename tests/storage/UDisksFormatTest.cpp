// The format as an ordinary desktop user runs it: through the disk service, with polkit asking the
// owner. Against a mock service for what loop devices cannot show (a USB stick, vfat mounts), and
// against the real udisksd, polkitd and udevd on a private system bus.

#include "DesktopDiskServices.h"
#include "DiskServicesFixture.h"
#include "ExternalTool.h"
#include "Fat32Formatter.h"
#include "FatImageChecks.h"
#include "FileDescriptor.h"
#include "FormatFailure.h"
#include "ImageFile.h"
#include "LoopDevice.h"
#include "MountEntryPrinter.h"
#include "MountTable.h"
#include "TempDir.h"
#include "TestUser.h"
#include "UDisksClient.h"
#include "UDisksMock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed by the client after a finished format. The mock test also compares each case with it to
// choose between the checks of a new FAT and the check that nothing was written.
const std::string kFormatted = "formatted\n";
// The client prints "failed", then what failed, then the errno and its text. 13 is EACCES, and the
// words after it tell who refused: here they are the disk service's, not the kernel's "Permission
// denied".
const std::string kRefusedByOwner =
    std::string("failed\n") + kOpenFailedText + "\nGetLastError()=13: Not authorized to perform operation\n";
// A refused size is no failed system call, so no errno line follows. The mock case reaches it with
// 16 MiB: that is 32,768 sectors of 512 bytes, too few for 65,536 clusters even at one sector
// each.
const std::string kTooSmall = "failed\nThis drive is too small for FAT32 - there must be at least 64K clusters\n\n";

// O_EXCL | O_DIRECT as the exclusive open passes them.
const std::string kExclusiveFlags = "int32 " + std::to_string(O_EXCL | O_DIRECT);

// Runs the format of name as the drive page would, as the ordinary test user on the given system
// bus; what the client printed.
std::string FormatAsUser(const TestUser& user, const std::string& name, const std::string& systemBus)
{
    // The variable makes D-Bus clients take this address for the system bus, so the format talks
    // to the test's own service and not to the machine's. The exit code is dropped; the tests
    // judge by the printed text.
    return user.Run({TOVEK_FORMAT_CLIENT, name}, {"DBUS_SYSTEM_BUS_ADDRESS=" + systemBus}).output;
}

// Reads the type of partition 1 from the partition table in the image file, so it needs a
// partitioned image. sfdisk prints the type in hex after a blank: FAT32 with LBA, 0x0C, comes back
// as " c" and a newline.
std::string PartitionType(const std::string& image)
{
    return RunTool({"sfdisk", "--part-type", image, "1"}).output;
}

TEST(OrdinaryUserFormatTest, WithoutTheDiskServiceTheRefusedOpenIsTold)
{
    const TestUser user;
    if (!user.Ready())
        GTEST_SKIP() << user.Why();
    const TempDir dir;
    const std::string image = dir / "stick.img";
    // A sparse file has no blocks allocated until something is written to it, so the zero expected
    // at the end shows that no write reached it.
    CreateSparseImage(image, 64 * kMiB);
    const LoopDevice volume(image);
    if (volume.Name().empty())
        GTEST_SKIP() << volume.Why();

    // Nothing listens at this path in the fresh folder, so no service can be asked and the text is
    // the kernel's own for EACCES.
    EXPECT_EQ(FormatAsUser(user, volume.Name(), "unix:path=" + dir / "no-bus"),
              std::string("failed\n") + kOpenFailedText + "\nGetLastError()=13: Permission denied\n");
    EXPECT_EQ(AllocatedBytes(image), 0U) << "nothing written";
}

// ----- against the mock disk service -----

enum class Quirk { None, FilesOpen, UnbufferedRefused };

// One row is a stick, the owner's answer and a quirk, followed by what the client must print and
// the service calls expected, in order. bytes is the size of the volume alone; a partitioned image
// has another 1 MiB in front of it.
struct MockCase {
    const char* scene;
    std::uint64_t bytes;
    bool partitioned;
    Authorisation answer;
    Quirk quirk;
    std::string output;
    std::vector<std::string> actions;
};

TEST(MockDiskServiceTest, StickIsFormattedOnlyWithTheOwnersConsentAndEndsUpMounted)
{
    const TestUser user;
    if (!user.Ready())
        GTEST_SKIP() << user.Why();
    // 16 is EBUSY. The device named here is the one in the mock's message, not the loop device the
    // client is given.
    const std::string lockRefused =
        "failed\nFailed to lock device\nGetLastError()=16: Error unmounting /dev/sdb1: target is busy\n";
    // The first OpenDevice comes before the unmount, the second claims the device after it.
    // SetType appears just where there is a partition entry to change, and a third OpenDevice
    // where the unbuffered claim was refused and is tried again without O_DIRECT.
    const MockCase cases[] = {
        {"the owner agrees", 64 * kMiB, true, Authorisation::Granted, Quirk::None, kFormatted,
         {"OpenDevice", "Unmount", "OpenDevice", "SetType", "Rescan", "Mount"}},
        {"a stick without a partition table", 64 * kMiB, false, Authorisation::Granted, Quirk::None, kFormatted,
         {"OpenDevice", "Unmount", "OpenDevice", "Rescan", "Mount"}},
        {"a stick that cannot be written unbuffered", 64 * kMiB, true, Authorisation::Granted,
         Quirk::UnbufferedRefused, kFormatted,
         {"OpenDevice", "Unmount", "OpenDevice", "OpenDevice", "SetType", "Rescan", "Mount"}},
        {"the owner refuses", 64 * kMiB, true, Authorisation::Refused, Quirk::None, kRefusedByOwner, {"OpenDevice"}},
        {"the owner dismisses the prompt", 64 * kMiB, true, Authorisation::Dismissed, Quirk::None,
         std::string("failed\n") + kOpenFailedText + "\nGetLastError()=13: The authentication dialog was dismissed\n",
         {"OpenDevice"}},
        {"files open on the stick", 64 * kMiB, true, Authorisation::Granted, Quirk::FilesOpen, lockRefused,
         {"OpenDevice", "Unmount"}},
        // The lock unmounted the stick before its size was refused; it is mounted again.
        {"too small for FAT32", 16 * kMiB, true, Authorisation::Granted, Quirk::None, kTooSmall,
         {"OpenDevice", "Unmount", "OpenDevice", "Mount"}},
    };
    for (const MockCase& c : cases) {
        SCOPED_TRACE(c.scene);
        TempDir dir;
        const std::string image = dir / "stick.img";
        // The partition starts 1 MiB into the image. The loop device below covers just that part,
        // for 64 MiB bytes 1048576 up to 68157440, so the client sees a volume that begins at its
        // own byte 0.
        const std::uint64_t offset = c.partitioned ? kMiB : 0;
        if (c.partitioned) {
            ASSERT_NO_FATAL_FAILURE(CreatePartitionedImage(image, c.bytes));
        } else {
            CreateSparseImage(image, c.bytes);
        }
        LoopDevice volume(image, {"--offset", std::to_string(offset), "--sizelimit", std::to_string(c.bytes)});
        if (volume.Name().empty())
            GTEST_SKIP() << volume.Why();
        // The mock describes a USB stick, but its device is the real loop device, so what the
        // client writes ends up in the image. The partition fields are filled in just for a
        // partitioned stick, which is what makes SetType part of the expected calls.
        MockStick stick;
        stick.device = volume.Path();
        stick.filesOpen = c.quirk == Quirk::FilesOpen;
        stick.unbufferedRefused = c.quirk == Quirk::UnbufferedRefused;
        if (c.partitioned) {
            stick.partitionNumber = 1;
            stick.partitionOffset = offset;
            stick.diskImage = image;
        }
        const UDisksMock service(stick, c.answer);
        ASSERT_TRUE(service.Running()) << service.Why();
        // Taken from the image and not from the volume, so for a partitioned stick it covers the
        // partition table as well as the first 3 MiB of the partition.
        const std::string before = ReadImage(image, 0, 4 * kMiB);

        EXPECT_EQ(FormatAsUser(user, volume.Name(), service.BusAddress()), c.output);
        EXPECT_EQ(service.ActionNames(), c.actions) << service.ActionLog();
        // The client got the address in its own environment; this sets it for the test process, so
        // that AskService below asks the mock too.
        const ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", service.BusAddress());
        UDisksBlock block;
        ASSERT_TRUE(AskService(volume.Path(), block));
        EXPECT_EQ(block.mountPoints, 1U) << "mounted as it was, or with the new file system";
        // A refused format ends here: there is no new file system to check, and a case such as the
        // owner's refusal has a single call, too few for the checks by index below.
        if (c.output != kFormatted) {
            EXPECT_EQ(FirstDifference(before, ReadImage(image, 0, 4 * kMiB)), std::string::npos) << "nothing written";
            continue;
        }
        ExpectUsableByOtherTools(volume.Path(), dir.Path());
        if (c.partitioned) {
            EXPECT_EQ(PartitionType(image), " c\n");
        }
        // The owner may be asked at every call, and the lock claims the device unbuffered.
        const std::vector<BusMonitor::Call> calls = service.Actions();
        for (const BusMonitor::Call& call : calls) {
            EXPECT_NE(call.text.find("\"auth.no_user_interaction\""), std::string::npos) << call.text;
            EXPECT_NE(call.text.find("boolean false"), std::string::npos) << call.text;
        }
        // calls[2] is read below, so a shorter list has to end the test here.
        ASSERT_GE(calls.size(), 3U);
        // Flags 0 are a plain read-only open, which works while the stick is still mounted.
        EXPECT_NE(calls[0].text.find("int32 0\n"), std::string::npos) << calls[0].text;
        // The call after the unmount. O_EXCL on a block device fails with EBUSY while it is
        // mounted, so this claim has to come after Unmount.
        EXPECT_NE(calls[2].text.find(kExclusiveFlags), std::string::npos) << calls[2].text;
        if (c.quirk == Quirk::UnbufferedRefused) {
            // The retry keeps the exclusive claim and gives up just O_DIRECT. The newline closes
            // the number, so that 128 for O_EXCL cannot match the start of a longer one.
            EXPECT_NE(calls[3].text.find("int32 " + std::to_string(O_EXCL) + "\n"), std::string::npos) << calls[3].text;
        }
    }
}

// The owner swaps the stick while the disk service waits for the password: the descriptor the
// service then hands out holds the other medium, and nothing is written to either.
TEST(MockDiskServiceTest, AStickSwappedDuringThePasswordPromptIsNotWritten)
{
    const TestUser user;
    if (!user.Ready())
        GTEST_SKIP() << user.Why();
    TempDir dir;
    const std::string image = dir / "stick.img";
    const std::string other = dir / "other.img";
    CreateSparseImage(image, 64 * kMiB);
    CreateSparseImage(other, 64 * kMiB);
    LoopDevice volume(image);
    if (volume.Name().empty())
        GTEST_SKIP() << volume.Why();
    DriveIdentity listed;
    ASSERT_TRUE(ReadDriveIdentity(volume.Name(), listed));
    // Both images are the same size and sit behind the same device name, so the sequence number is
    // what tells the two media apart; without it the test has nothing to show.
    if (listed.diskSequence == 0)
        GTEST_SKIP() << "this kernel counts no disk sequence numbers";
    MockStick stick;
    stick.device = volume.Path();
    stick.swapImage = other;
    volume.WillHold(other);
    const UDisksMock service(stick, Authorisation::Granted);
    ASSERT_TRUE(service.Running()) << service.Why();

    // Called directly and not through FormatAsUser, because the client also needs the sequence
    // number of the listed medium to compare with what it is handed.
    EXPECT_EQ(user.Run({TOVEK_FORMAT_CLIENT, volume.Name(), std::to_string(listed.diskSequence)},
                       {"DBUS_SYSTEM_BUS_ADDRESS=" + service.BusAddress()})
                  .output,
              "not found\n");
    // The swap is noticed on the descriptor from the first open, before anything is unmounted or
    // claimed.
    EXPECT_EQ(service.ActionNames(), std::vector<std::string> {"OpenDevice"}) << service.ActionLog();
    EXPECT_EQ(AllocatedBytes(image), 0U) << "nothing written";
    EXPECT_EQ(AllocatedBytes(other), 0U) << "nothing written";
}

// ----- against the desktop's real disk services -----

// After a format the new file system is mounted where the desktop shows removable media, unless the
// kernel cannot mount vfat at all.
void ExpectMountedForTheDesktop(const std::string& device, const std::string& user)
{
    const std::vector<std::string> mountPoints = MountPointsOf(ReadMountTable(), DeviceNumber(device));
    // No mount is accepted just when the kernel lists no vfat among its file systems; otherwise
    // the missing mount is a failure.
    if (mountPoints.empty()) {
        EXPECT_EQ(ReadFile("/proc/filesystems").find("vfat"), std::string::npos) << "vfat is there, yet not mounted";
        return;
    }
    ASSERT_EQ(mountPoints.size(), 1U);
    // The folder depends on whom the service mounted for: the test user after a format through the
    // service, root after a direct one.
    EXPECT_TRUE(IsRemovableMediaFolder(mountPoints[0], user)) << mountPoints[0];
}

TEST_F(DesktopDiskServicesTest, OrdinaryUserFormatsWhatPolkitAllows)
{
    for (const bool partitioned : {false, true}) {
        SCOPED_TRACE(partitioned ? "partition of an MBR disk" : "volume without a partition table");
        if (!StartServices(DiskServiceRule(TestUser::kName, "YES")))
            GTEST_SKIP() << services->Why();
        ASSERT_NO_FATAL_FAILURE(AttachExt2(partitioned, true));

        EXPECT_EQ(FormatAsUser(user, volume, services->BusAddress()), kFormatted);
        std::vector<std::string> actions {"OpenDevice", "Unmount", "OpenDevice", "Rescan", "Mount"};
        // Index 3 is right after the second OpenDevice, which gives OpenDevice, Unmount,
        // OpenDevice, SetType, Rescan, Mount.
        if (partitioned)
            actions.insert(actions.begin() + 3, "SetType");
        EXPECT_EQ(services->ActionNames(), actions) << services->Logs();
        ExpectMountedForTheDesktop(Device(), TestUser::kName);
        unmount.reset();
        if (partitioned) {
            EXPECT_EQ(PartitionType(image), " c\n");
        }
        // A second loop device over the file system alone: 1048576 skips the 1 MiB before the
        // partition, and 67108864 is its 64 MiB. The other tools then find the boot sector at byte
        // 0 in both rounds.
        const LoopDevice volumeOnly(image, {"--offset", partitioned ? "1048576" : "0", "--sizelimit", "67108864"});
        ExpectUsableByOtherTools(volumeOnly.Path(), dir.Path());

        loop.reset();
        services.reset();
    }
}

// ruleResult is what the polkit rule answers the test user. holdFile needs mounted, since the held
// file lies below the mount point. In output, @DEVICE@ stands for the loop device, whose name is
// not known until it is attached.
struct RefusalCase {
    const char* scene;
    const char* ruleResult;
    bool mounted;
    bool holdFile;
    std::string output;
    std::vector<std::string> actions;
};

TEST_F(DesktopDiskServicesTest, RefusedFormatWritesNothing)
{
    const RefusalCase cases[] = {
        {"polkit refuses", "NO", false, false, kRefusedByOwner, {"OpenDevice"}},
        {"files open on the volume", "YES", true, true,
         "failed\nFailed to lock device\nGetLastError()=16: Error unmounting @DEVICE@: target is busy\n",
         {"OpenDevice", "Unmount"}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.scene);
        if (!StartServices(DiskServiceRule(TestUser::kName, c.ruleResult)))
            GTEST_SKIP() << services->Why();
        ASSERT_NO_FATAL_FAILURE(AttachExt2(false, c.mounted));
        FileDescriptor held(c.holdFile ? ::open((mountPoint + "/held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644) : -1);
        ASSERT_EQ(held.IsOpen(), c.holdFile);
        if (held.IsOpen()) {
            // Creating the held file changes the mounted ext2. Without this flush the kernel could
            // write those changes back after the snapshot below, and they would look like writes
            // of the format.
            ASSERT_EQ(::syncfs(held.Get()), 0);
        }
        const std::vector<MountEntry> mounts = MountsOf(ReadMountTable(), DeviceNumber(Device()));
        const std::string before = ReadImage(image, 0, 4 * kMiB);

        std::string output = c.output;
        // 8 is the length of "@DEVICE@". The polkit case has no placeholder and keeps its text.
        if (const std::size_t at = output.find("@DEVICE@"); at != std::string::npos)
            output.replace(at, 8, Device());
        EXPECT_EQ(FormatAsUser(user, volume, services->BusAddress()), output);
        EXPECT_EQ(services->ActionNames(), c.actions) << services->Logs();
        EXPECT_EQ(FirstDifference(before, ReadImage(image, 0, 4 * kMiB)), std::string::npos) << "nothing written";
        EXPECT_EQ(MountsOf(ReadMountTable(), DeviceNumber(Device())), mounts);

        // The file is closed first, for a file system with an open file cannot be unmounted; the
        // device and the services go after it.
        held.Reset();
        unmount.reset();
        loop.reset();
        services.reset();
    }
}

// Here the format runs inside the test process, as root, which can open the device itself: no
// OpenDevice or Unmount reaches the service.
TEST_F(DesktopDiskServicesTest, RootFormatsDirectlyBesideTheDiskService)
{
    if (!StartServices(DiskServiceRule(TestUser::kName, "YES")))
        GTEST_SKIP() << services->Why();
    ASSERT_NO_FATAL_FAILURE(AttachExt2(false, true));
    const std::vector<MountEntry> mounts = MountsOf(ReadMountTable(), DeviceNumber(Device()));

    // A refused size leaves the volume mounted where it was, with the same options.
    EXPECT_FALSE(FormatVolumeFat32(volume, 128));
    EXPECT_EQ(MountsOf(ReadMountTable(), DeviceNumber(Device())), mounts);
    // Checked before the second format, so the refused one went without the service, its remount
    // included, and the two calls expected below belong to the second alone.
    EXPECT_TRUE(services->ActionNames().empty()) << services->Logs();

    // A format the service did not open for us still has it look at the device and mount the result.
    ASSERT_TRUE(FormatVolumeFat32(volume, 0)) << FormatFailureText;
    EXPECT_EQ(services->ActionNames(), (std::vector<std::string> {"Rescan", "Mount"})) << services->Logs();
    ExpectMountedForTheDesktop(Device(), "root");
    unmount.reset();
    // This volume has no partition table, so the image file is itself the file system and needs no
    // loop device with an offset.
    ExpectUsableByOtherTools(image, dir.Path());
}

// The drive page lists a stick, then the owner swaps it (or pulls it) while the question is open:
// the kernel gives the same name, even the same device number, to the other medium. Neither the
// owner through the disk service nor root directly formats it; the service is not even asked.
TEST_F(DesktopDiskServicesTest, ASwappedOrPulledStickIsNeverFormatted)
{
    if (!StartServices(DiskServiceRule(TestUser::kName, "YES")))
        GTEST_SKIP() << services->Why();
    ASSERT_NO_FATAL_FAILURE(AttachExt2(false, false));
    DriveIdentity listed;
    ASSERT_TRUE(ReadDriveIdentity(volume, listed));
    if (listed.diskSequence == 0)
        GTEST_SKIP() << "this kernel counts no disk sequence numbers";
    // A control: two readings of an unchanged medium must be equal, or the difference found after
    // the swap would prove nothing.
    DriveIdentity again;
    ASSERT_TRUE(ReadDriveIdentity(volume, again));
    EXPECT_EQ(again, listed) << "the same medium reads the same";

    const std::string other = dir / "other.img";
    CreateSparseImage(other, 64 * kMiB);
    ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", other}).exitCode, 0);
    unmount.reset();
    ASSERT_TRUE(loop->Swap(other));
    DriveIdentity swapped;
    ASSERT_TRUE(ReadDriveIdentity(volume, swapped));
    // The device number stays the same across the swap, so a check of name and number alone would
    // take the new medium for the listed one.
    EXPECT_EQ(swapped.device, listed.device);
    EXPECT_NE(swapped, listed);
    // Both snapshots are taken after the swap and before the first attempt, so they cover the
    // attempts on the swapped stick and those after the detach.
    const std::string before = ReadImage(image, 0, 4 * kMiB);
    const std::string otherBefore = ReadImage(other, 0, 4 * kMiB);

    const std::vector<std::string> withListedMedium {TOVEK_FORMAT_CLIENT, volume, std::to_string(listed.diskSequence)};
    const std::vector<std::string> systemBus {"DBUS_SYSTEM_BUS_ADDRESS=" + services->BusAddress()};
    EXPECT_EQ(user.Run(withListedMedium, systemBus).output, "not found\n");
    EXPECT_EQ(FormatDriveFat32(volume, listed, 0), DriveFormat::DriveNotFound);

    // Now the name is left without a medium, which must give the same answer as a wrong one, to
    // the ordinary user and to root.
    ASSERT_TRUE(loop->Detach());
    EXPECT_EQ(user.Run(withListedMedium, systemBus).output, "not found\n");
    EXPECT_EQ(FormatDriveFat32(volume, listed, 0), DriveFormat::DriveNotFound);

    // Unlike the swap during the prompt, this one happened before the client started, so it is
    // found before even the first OpenDevice.
    EXPECT_TRUE(services->ActionNames().empty()) << services->Logs();
    EXPECT_EQ(FirstDifference(before, ReadImage(image, 0, 4 * kMiB)), std::string::npos) << "nothing written";
    EXPECT_EQ(FirstDifference(otherBefore, ReadImage(other, 0, 4 * kMiB)), std::string::npos) << "nothing written";
}

}  // namespace
