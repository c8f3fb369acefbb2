/*
 * Formats volumes as FAT32 and checks the bytes written as well as what a refusal leaves behind.
 * The loop tests lay a sparse image under a loop device, format through the device and then read
 * the image itself, so what counts is what has reached the file. Some first put ext2 mounts or
 * open files in the way, to see that the formatter unmounts what it can, leaves a device it cannot
 * lock unwritten and puts mounts back after a refusal. The reason for a failure is read from
 * FormatFailureText after the call.
 */
#include "BlockDeviceVolume.h"

#include "DesktopDiskServices.h"
#include "ExternalTool.h"
#include "Fat32Formatter.h"
#include "FatImageChecks.h"
#include "FormatFailure.h"
#include "ImageFile.h"
#include "ImageVolume.h"
#include "LoopDevice.h"
#include "MountEntryPrinter.h"
#include "MountTable.h"
#include "TempDir.h"
#include "TestUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMiB = 1048576;
// 131072 sectors of 512 bytes are 64 MiB. The 0 stands for the hidden sectors: a whole disk has
// none before it, while the partition cases further down have their start sector in this place.
const ExpectedVolume k64MiBVolume {512, 1, 131072, 1009, 129022, 0, kMomentSerial};

// 16 is EBUSY. The text is compared whole, down to the last newline.
constexpr const char* kLockFailed = "Failed to lock device\nGetLastError()=16: Device or resource busy\n";

// Where the machine allows no loop device, the test says so and why.
#define SKIP_WITHOUT_LOOP(loop)    \
    if ((loop).Name().empty())     \
        GTEST_SKIP() << (loop).Why()

// The spaces around folder keep /x/mnt from matching /x/mnt2, as mountinfo separates its fields by
// spaces. The kernel writes a space inside a path as \040, so folder must not contain one.
bool IsMounted(const std::string& folder)
{
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        if (line.find(" " + folder + " ") != std::string::npos)
            return true;
    }
    return false;
}

// An ext2 file system on device (made unless told it is there) mounted at folder with the given flags
// and options; unmounted again, if still mounted, at the end.
class ScopedMount final {
public:
    ScopedMount(const std::string& device, std::string folder, bool makeFileSystem = true, unsigned long flags = 0,
                const char* options = nullptr)
        : m_folder(std::move(folder))
    {
        ::mkdir(m_folder.c_str(), 0755);
        // A second mount of the same device passes false, since making the file system again would
        // wipe the one already mounted. If making it fails, no mount is tried and Mounted() stays
        // false, on which the tests skip.
        const bool made = !makeFileSystem || MakeQuietExt2(device);
        m_mounted = made && ::mount(device.c_str(), m_folder.c_str(), "ext2", flags, options) == 0;
    }
    ~ScopedMount()
    {
        // The test or the formatter may have unmounted the folder already. MNT_DETACH takes the
        // mount out of the tree at once, even while a file on it is open.
        if (IsMounted(m_folder))
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// Empty, dot and slash names give EINVAL (22). null is a character device, hence ENOTBLK (15);
// stdin is a symbolic link in /dev, and ELOOP (40) shows that it is not followed.
TEST(BlockDeviceVolumeTest, NameOutsideTheKernelNamesIsRefusedWithoutOpening)
{
    struct NameCase {
        const char* name;
        const char* error;
    };
    const NameCase cases[] = {
        {"", "22: Invalid argument"},
        {".", "22: Invalid argument"},
        {"..", "22: Invalid argument"},
        {"../tmp", "22: Invalid argument"},
        {"loop0/", "22: Invalid argument"},
        {"disk/by-id/usb-stick", "22: Invalid argument"},
        {"null", "15: Block device required"},
        {"stdin", "40: Too many levels of symbolic links"},
    };
    for (const NameCase& c : cases) {
        EXPECT_FALSE(FormatVolumeFat32(c.name, 0)) << c.name;
        EXPECT_EQ(FormatFailureText, std::string(kOpenFailedText) + "\nGetLastError()=" + c.error + "\n") << c.name;
    }
}

// The mounts of the device behind the loop device, as the mount table shows them.
std::vector<MountEntry> MountsOfLoop(const LoopDevice& loop)
{
    // Mounts are matched by device number, not by name, so two mounts of one device both come
    // back. If stat fails, the list is empty.
    struct stat st {};
    return ::stat(loop.Path().c_str(), &st) == 0 ? MountsOf(ReadMountTable(), st.st_rdev) : std::vector<MountEntry> {};
}

// As root where no disk service runs: a bus address where nobody listens keeps the machine's own
// disk service, if any, away from the test's devices.
class LoopFormatTest : public ::testing::Test {
protected:
    // Declared first, since image and noDiskService take their paths from it and members are built
    // in the order of declaration.
    TempDir dir;
    std::string image = dir / "disk.img";
    ScopedEnv noDiskService {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir / "no-bus"};
};

TEST_F(LoopFormatTest, WholeDiskIsFormattedAsAVolumeWithoutTable)
{
    CreateSparseImage(image, 64 * kMiB);
    LoopDevice loop(image);
    SKIP_WITHOUT_LOOP(loop);
    BlockDeviceVolume volume(loop.Name());
    // The fixed kMoment goes with kMomentSerial in the expected volume; a serial number that
    // followed the current time could not be compared.
    ASSERT_TRUE(FormatVolumeFat32(volume, 0, kMoment)) << FormatFailureText;
    ExpectFormattedSystemArea(image, k64MiBVolume);
    ExpectUsableByOtherTools(image, dir.Path());
}

TEST_F(LoopFormatTest, MountedVolumeIsUnmountedThenFormatted)
{
    CreateSparseImage(image, 64 * kMiB);
    LoopDevice loop(image);
    SKIP_WITHOUT_LOOP(loop);
    const std::string folder = dir / "mnt";
    // Declared after loop and so destroyed before it: the folder is unmounted before the loop
    // device object goes away.
    ScopedMount mount(loop.Path(), folder);
    if (!mount.Mounted())
        GTEST_SKIP() << "cannot mount ext2 here";
    BlockDeviceVolume volume(loop.Name());
    ASSERT_TRUE(FormatVolumeFat32(volume, 0, kMoment)) << FormatFailureText;
    EXPECT_FALSE(IsMounted(folder));
    ExpectFormattedSystemArea(image, k64MiBVolume);
}

TEST_F(LoopFormatTest, HeldDeviceIsNotWritten)
{
    // The desktop's disk services beside the test where the machine can run them: they probe every
    // device that changes, as on any desktop.
    const DesktopDiskServices desktop(DiskServiceRule(TestUser::kName, "YES"));
    // The holders get in the way at different points: an open file keeps the volume from being
    // unmounted, while an exclusive open leaves nothing to unmount but keeps the device itself
    // busy. Both must end in the same EBUSY text.
    enum class Holder { OpenFileOnMount, ExclusiveOpen };
    for (const Holder holder : {Holder::OpenFileOnMount, Holder::ExclusiveOpen}) {
        SCOPED_TRACE(holder == Holder::OpenFileOnMount ? "file open on the mounted volume" : "exclusive open");
        CreateSparseImage(image, 64 * kMiB);
        LoopDevice loop(image);
        SKIP_WITHOUT_LOOP(loop);
        const std::string folder = dir / "mnt";
        ScopedMount mount(loop.Path(), folder);
        if (!mount.Mounted())
            GTEST_SKIP() << "cannot mount ext2 here";
        // For the exclusive holder this starts as -1 and gets its descriptor below, after the
        // unmount.
        FileDescriptor held(holder == Holder::OpenFileOnMount
                                ? ::open((folder + "/held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                                : -1);
        // On a block device O_EXCL without O_CREAT claims the device, and the kernel refuses that
        // with EBUSY while the device is mounted. So the volume has to be unmounted first.
        if (holder == Holder::ExclusiveOpen) {
            ::umount2(folder.c_str(), 0);
            held.Reset(::open(loop.Path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
        }
        ASSERT_TRUE(held.IsOpen());
        // Whatever ext2 still holds back would otherwise reach the image while the device is
        // probed, as the desktop's disk service does on every change.
        ASSERT_EQ(::syncfs(held.Get()), 0);
        const std::string before = ReadImage(image, 0, 4 * kMiB);

        EXPECT_FALSE(FormatVolumeFat32(loop.Name(), 0));
        EXPECT_STREQ(FormatFailureText, kLockFailed);
        EXPECT_EQ(FirstDifference(before, ReadImage(image, 0, 4 * kMiB)), std::string::npos) << "nothing written";
        // The open file keeps the volume mounted. In the other case the test unmounted it itself,
        // and the refusal must not mount it.
        EXPECT_EQ(IsMounted(folder), holder == Holder::OpenFileOnMount);
    }
}

TEST_F(LoopFormatTest, ImageWhereSmallUnbufferedWritesAreRefusedIsWrittenBuffered)
{
    // A file system on 4096-byte sectors refuses O_DIRECT writes of a few 512-byte sectors.
    CreateSparseImage(image, 256 * kMiB);
    // Direct writes have to fit the sectors of the device below, and 512 bytes are an eighth of
    // 4096. The volume inside the file still has 512-byte sectors, so formatting it succeeds only
    // if refused writes are done buffered.
    LoopDevice loop(image, {"--sector-size", "4096"});
    SKIP_WITHOUT_LOOP(loop);
    const std::string folder = dir / "mnt";
    ScopedMount mount(loop.Path(), folder);
    if (!mount.Mounted())
        GTEST_SKIP() << "cannot mount ext2 here";
    const std::string volumeImage = folder + "/volume.img";
    CreateSparseImage(volumeImage, 64 * kMiB);
    // Formats the file on the mounted file system, not the loop device underneath, which stays
    // mounted throughout.
    ImageVolume volume(volumeImage);
    ASSERT_TRUE(FormatVolumeFat32(volume, 0, kMoment)) << FormatFailureText;
    ExpectFormattedSystemArea(volumeImage, k64MiBVolume);
}

TEST_F(LoopFormatTest, RefusedFormatLeavesTheVolumeMountedAsBefore)
{
    struct RefusalCase {
        const char* name;
        std::uint64_t bytes;
        bool holdFirstMount;
        const char* text;
    };
    // 16 MiB are 32768 sectors of 512 bytes, fewer than the 65536 clusters asked for even at one
    // sector per cluster.
    const RefusalCase cases[] = {
        {"size refused", 16 * kMiB, false,
         "This drive is too small for FAT32 - there must be at least 64K clusters\n\n"},
        // The later mount is unmounted before the busy earlier one refuses the lock.
        {"lock refused after one mount was undone", 64 * kMiB, true, kLockFailed},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        CreateSparseImage(image, c.bytes);
        LoopDevice loop(image);
        SKIP_WITHOUT_LOOP(loop);
        // The two mounts differ in their flags and the first has file system options too, so
        // mounting them again with plain defaults would not restore them. The second uses the file
        // system made for the first.
        ScopedMount first(loop.Path(), dir / "first", true, MS_NOSUID | MS_NODEV | MS_NOATIME,
                          "errors=remount-ro,resgid=5");
        ScopedMount second(loop.Path(), dir / "second", false, MS_NOEXEC | MS_NODIRATIME);
        if (!first.Mounted() || !second.Mounted())
            GTEST_SKIP() << "cannot mount ext2 here";
        // Keeps the earlier mount busy. The later one can still be unmounted, and then has to be
        // mounted again when the lock fails.
        FileDescriptor held(c.holdFirstMount ? ::open((dir / "first/held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                                             : -1);
        ASSERT_EQ(held.IsOpen(), c.holdFirstMount);
        // Taken once both mounts are in place. Comparing vectors also compares the order, so the
        // mounts have to come back in the same sequence.
        const std::vector<MountEntry> before = MountsOfLoop(loop);
        ASSERT_EQ(before.size(), 2U);

        EXPECT_FALSE(FormatVolumeFat32(loop.Name(), 0));
        EXPECT_STREQ(FormatFailureText, c.text);
        EXPECT_EQ(MountsOfLoop(loop), before);
    }
}

struct PartitionCase {
    std::uint32_t sectorSize;
    std::uint64_t start;  // in sectors of sectorSize
    ExpectedVolume expected;
};

TEST_F(LoopFormatTest, PartitionGetsItsTypeAndHiddenSectors)
{
    const PartitionCase cases[] = {
        {512, 2048, {512, 1, 131072, 1009, 129022, 2048, kMomentSerial}},
        {4096, 256, {4096, 1, 131072, 128, 130784, 256, kMomentSerial}},
    };
    for (const PartitionCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.sectorSize) + "-byte sectors");
        // Both cases start 1 MiB into the disk, as 2048 * 512 and 256 * 4096 are both 1048576. The
        // lengths differ: 131072 sectors are 64 MiB in the first case and 512 MiB in the second.
        const std::uint64_t offset = c.start * c.sectorSize;
        const std::uint64_t length = std::uint64_t {c.expected.totalSectors} * c.sectorSize;
        CreateSparseImage(image, offset + length + kMiB);
        LoopDevice disk(image, {"--partscan", "--sector-size", std::to_string(c.sectorSize)});
        SKIP_WITHOUT_LOOP(disk);
        // The partition begins as type 7, so the c read back below shows that formatting changed
        // the table entry.
        const std::string layout = "label: dos\nstart=" + std::to_string(c.start) + ", size="
            + std::to_string(c.expected.totalSectors) + ", type=7\n";
        const ToolRun sfdisk = RunTool({"sfdisk", "-q", "--no-reread", disk.Path()}, layout);
        ASSERT_EQ(sfdisk.exitCode, 0) << sfdisk.output;
        std::string partition;
        ASSERT_TRUE(disk.ShowPartition(1, partition));

        BlockDeviceVolume volume(partition);
        ASSERT_TRUE(FormatVolumeFat32(volume, 0, kMoment)) << FormatFailureText;
        // Type c is FAT32 with LBA addressing; sfdisk prints it with a leading space.
        EXPECT_EQ(RunTool({"sfdisk", "--part-type", disk.Path(), "1"}).output, " c\n");
        ExpectFormattedSystemArea(image, c.expected, offset);
        // Shows just the bytes of the partition as a device that begins at 0, so that other tools
        // can open it like a whole volume.
        LoopDevice volumeOnly(image, {"--offset", std::to_string(offset), "--sizelimit", std::to_string(length)});
        ExpectUsableByOtherTools(volumeOnly.Path(), dir.Path());
    }
}

}  // namespace
