/*
 * Formats sparse image files as FAT32 and checks three things: the bytes on the image, the
 * sequence of device operations, and the text left on failure. An ImageVolume gives an image the
 * face of a device; a RecordingVolume around it notes the operations and writes and can make a
 * chosen one fail. FormatFailureText is shared by all formats and outlives a later success, so it
 * tells something only after a format that failed. A fixed moment makes the volume serial
 * predictable.
 */
#include "Fat32Formatter.h"

#include "FatImageChecks.h"
#include "FormatFailure.h"
#include "ImageFile.h"
#include "ImageVolume.h"
#include "RecordingVolume.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using Writes = std::vector<RecordingVolume::WriteRecord>;
using Operations = std::vector<std::string>;

// 31129600 sectors of 512 bytes.
constexpr std::uint64_t kExampleBytes = 15938355200;
constexpr std::uint64_t kMiB = 1048576;

// The steps of a successful format on an MBR disk, in order. A run of writes counts as one
// "Write", however many there are. The tests refer to steps by their position here, so inserting
// one shifts the counts passed to StepsThenClose.
const Operations kEveryStep = {"Open",  "AllowExtendedAccess", "Lock",     "ReadGeometry", "ReadPartitionInfo",
                               "Write", "SetPartitionType",    "Dismount", "Unlock",       "Close"};

// The first count steps of a format, then closing the device.
Operations StepsThenClose(std::size_t count)
{
    // The failing step is part of count, as it was attempted: 3 gives Open, AllowExtendedAccess,
    // Lock, Close. With 9 the result equals kEveryStep, so count must not go beyond that or Close
    // would appear twice.
    Operations operations(kEveryStep.begin(), kEveryStep.begin() + static_cast<std::ptrdiff_t>(count));
    operations.push_back("Close");
    return operations;
}

class Fat32FormatterTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string image = dir / "volume.img";
};

TEST_F(Fat32FormatterTest, WorkedExampleWritesExactlyTheSystemArea)
{
    // With 32 reserved sectors and two FATs of 15186, the second FAT starts at 32 + 15186 = 15218
    // and the root directory at 15218 + 15186 = 30404; its one cluster of 16 sectors ends the
    // system area at 30420. The (31129600 - 30404) / 16 whole clusters are 1943699.
    const ExpectedVolume expected {512, 16, 31129600, 15186, 1943699, 0, kMomentSerial};
    ASSERT_EQ(expected.SecondFat(), 15218U);
    ASSERT_EQ(expected.RootDirectory(), 30404U);
    ASSERT_EQ(expected.SystemSectors(), 30420U);
    CreateSparseImage(image, kExampleBytes);
    // Old contents everywhere the format must write, and beyond it where it must not.
    const std::uint64_t markedBytes = (expected.SystemSectors() + 2048) * 512;
    WriteImage(image, 0, std::string(markedBytes, '\xA5'));
    // The last sector gets a mark of its own, far beyond the other marked bytes, to show that the
    // end of the volume is left alone.
    WriteImage(image, kExampleBytes - 512, std::string(512, '\x5A'));

    ImageVolume file(image);
    RecordingVolume volume(file);
    ASSERT_TRUE(FormatVolumeFat32(volume, 0, kMoment)) << FormatFailureText;

    EXPECT_EQ(volume.Operations(), kEveryStep);
    Writes bursts;
    // The system area is zeroed in bursts of 128 sectors, 64 KiB each. 237 full bursts cover 30336
    // sectors, and the 238th has the remaining 84.
    for (std::uint64_t sector = 0; sector < 30420; sector += 128)
        bursts.push_back({sector * 512, std::min<std::uint64_t>(128, 30420 - sector) * 512});
    ASSERT_EQ(bursts.size(), 238U);
    Writes expectedWrites = bursts;
    // After the zeros come the sectors with contents: boot sector and FSInfo at 0 and 1, their
    // backups at 6 and 7, and the first sector of each FAT at 32 and 15218. The order matters,
    // since zeroing later would wipe them.
    for (const std::uint64_t sector : {0, 1, 6, 7, 32, 15218})
        expectedWrites.push_back({sector * 512, 512});
    EXPECT_EQ(volume.Writes(), expectedWrites);

    ExpectFormattedSystemArea(image, expected);
    const std::uint64_t systemBytes = expected.SystemSectors() * 512;
    // The 2048 sectors after the system area must still hold their old bytes.
    EXPECT_EQ(ReadImage(image, systemBytes, markedBytes - systemBytes), std::string(markedBytes - systemBytes, '\xA5'));
    EXPECT_EQ(ReadImage(image, kExampleBytes - 512, 512), std::string(512, '\x5A'));
    ExpectUsableByOtherTools(image, dir.Path());
}

struct AcceptedSize {
    const char* name;
    std::uint64_t bytes;
    std::uint32_t bytesPerSector;
    // Sectors per cluster; 0 leaves the choice to the formatter.
    std::uint8_t requested;
    ExpectedVolume expected;
};

TEST_F(Fat32FormatterTest, AcceptedSizesGiveSoundVolumes)
{
    // The default cluster grows from one sector at 512 MiB to eight at 513 MiB. For 762 MiB a FAT
    // of 1521 sectors has room for 1521 * 128 = 194688 entries, but 194687 clusters and the two
    // reserved entries need 194689, hence 1522.
    const AcceptedSize cases[] = {
        {"64 MiB", 64 * kMiB, 512, 0, {512, 1, 131072, 1009, 129022}},
        {"exactly 512 MiB", 512 * kMiB, 512, 0, {512, 1, 1048576, 8066, 1032412}},
        {"513 MiB", 513 * kMiB, 512, 0, {512, 8, 1050624, 1024, 131068}},
        {"1 GiB in 4096-byte sectors", 1024 * kMiB, 4096, 0, {4096, 1, 262144, 256, 261600}},
        // The size table asks for 4 KiB clusters, smaller than one sector.
        {"1 GiB in 8192-byte sectors", 1024 * kMiB, 8192, 0, {8192, 1, 131072, 64, 130912}},
        {"cluster size asked for", kExampleBytes, 512, 32, {512, 32, 31129600, 7597, 972324}},
        // Sizes whose FAT the usual estimate makes one entry too short for the last cluster.
        {"762 MiB", 762 * kMiB, 512, 0, {512, 8, 1560576, 1522, 194687}},
        {"1020 MiB", 1020 * kMiB, 512, 0, {512, 8, 2088960, 2037, 260606}},
        {"9105 MiB in 4096-byte sectors", 9105 * kMiB, 4096, 0, {4096, 2, 2330880, 1138, 1164286}},
    };
    for (const AcceptedSize& c : cases) {
        SCOPED_TRACE(c.name);
        CreateSparseImage(image, c.bytes);
        ImageVolume volume(image, c.bytesPerSector);
        ASSERT_TRUE(FormatVolumeFat32(volume, c.requested, kMoment)) << FormatFailureText;
        // The table leaves the serial out, because it follows from kMoment and is the same in
        // every row.
        ExpectedVolume expected = c.expected;
        expected.serial = kMomentSerial;
        ExpectFormattedSystemArea(image, expected);
        ExpectUsableByOtherTools(image, dir.Path());
        // Only the system area is allocated: the data area stays sparse.
        EXPECT_LE(AllocatedBytes(image), expected.SystemSectors() * c.bytesPerSector + 4 * kMiB);
    }
}

// 0xFFFFFFFE sectors is the largest size accepted; the table of refused sizes has the next one,
// 0xFFFFFFFF. The image is sparse, but the temporary folder's file system must allow a file of
// almost 2 TiB.
TEST_F(Fat32FormatterTest, LargestVolumeGetsPastEverySizeCheck)
{
    // Formatting it would write half a gigabyte; stopping the first write shows the size was accepted.
    CreateSparseImage(image, 0xFFFFFFFEULL * 512);
    ImageVolume file(image);
    RecordingVolume volume(file);
    volume.FailAt("Write", EIO);
    EXPECT_FALSE(FormatVolumeFat32(volume, 0, kMoment));
    EXPECT_STREQ(FormatFailureText, "Failed to write\nGetLastError()=5: Input/output error\n");
    // The sixth step is the failed write, after which the device is closed with neither Dismount
    // nor Unlock.
    EXPECT_EQ(volume.Operations(), StepsThenClose(6));
}

struct RefusedSize {
    const char* name;
    std::uint64_t sectors;
    std::uint8_t requested;
    const char* text;
};

TEST_F(Fat32FormatterTest, RefusedSizesWriteNothing)
{
    // 65536 sectors pass the first check, but the reserved sectors and the FATs leave fewer than
    // 65536 clusters. In the fourth row 2 * kMiB is a count of sectors, 2097152, which makes at
    // most 32768 clusters of 64 sectors.
    const RefusedSize cases[] = {
        {"65535 sectors", 65535, 0, "This drive is too small for FAT32 - there must be at least 64K clusters\n\n"},
        {"65536 sectors", 65536, 0,
         "FAT32 must have at least 65536 clusters, try to specify a smaller cluster size or use the default "
         "(i.e. don't use -cXX)\n\n"},
        {"0xFFFFFFFF sectors", 0xFFFFFFFF, 0, "This drive is too big for FAT32 - max 2TB supported\n\n"},
        {"1 GiB in 64-sector clusters", 2 * kMiB, 64,
         "FAT32 must have at least 65536 clusters, try to specify a smaller cluster size or use the default "
         "(i.e. don't use -cXX)\n\n"},
        {"2 TiB in 1-sector clusters", 0xFFFFFFFE, 1,
         "This drive has more than 2^28 clusters, try to specify a larger cluster size or use the default "
         "(i.e. don't use -cXX)\n\n"},
    };
    for (const RefusedSize& c : cases) {
        SCOPED_TRACE(c.name);
        CreateSparseImage(image, c.sectors * 512);
        ImageVolume file(image);
        RecordingVolume volume(file);
        errno = EIO;  // a stale error must not show in a size refusal
        EXPECT_FALSE(FormatVolumeFat32(volume, c.requested, kMoment));
        EXPECT_STREQ(FormatFailureText, c.text);
        // The size is judged after the geometry and partition info are read and before the first
        // write.
        EXPECT_EQ(volume.Operations(), StepsThenClose(5));
        EXPECT_EQ(AllocatedBytes(image), 0U);
    }
}

TEST_F(Fat32FormatterTest, SectorSizeWithoutRoomForABootSectorIsRefused)
{
    // 0 and 256 cannot hold a 512-byte boot sector, 520 is no power of two, and 65536 does not fit
    // the boot sector's 16-bit field. The image size is one accepted with other sector sizes, so
    // only the sector size can be the cause.
    for (const std::uint32_t bytesPerSector : {0U, 256U, 520U, 65536U}) {
        SCOPED_TRACE(bytesPerSector);
        CreateSparseImage(image, 1024 * kMiB);
        ImageVolume volume(image, bytesPerSector);
        EXPECT_FALSE(FormatVolumeFat32(volume, 0, kMoment));
        EXPECT_STREQ(FormatFailureText, "Failed to get device geometry\nGetLastError()=22: Invalid argument\n");
        EXPECT_EQ(AllocatedBytes(image), 0U);
    }
}

struct DeviceFailure {
    const char* operation;
    // How many calls of the operation succeed before the one that fails.
    std::size_t passFirst;
    int error;
    std::string text;
    std::size_t stepsDone;  // steps of the format before the device was closed
    std::size_t writesDone;
};

// The system area is 32 + 2 * 1009 + 1 = 2051 sectors, so 16 full bursts and one of 3 sectors, and
// 23 writes in all. Letting 16 writes pass fails the last burst, 17 the first of the six sectors
// and 22 the last of them. A failed write is not among the recorded writes, though its step is
// among the operations.
TEST_F(Fat32FormatterTest, DeviceFailureIsRecordedAndClosesTheDevice)
{
    // A 64 MiB volume: 17 bursts of zeros, then the six sectors.
    const DeviceFailure cases[] = {
        {"Lock", 0, EBUSY, "Failed to lock device\nGetLastError()=16: Device or resource busy\n", 3, 0},
        {"ReadGeometry", 0, ENOTTY, "Failed to get device geometry\nGetLastError()=25: Inappropriate ioctl for device\n",
         4, 0},
        {"ReadPartitionInfo", 0, EIO,
         "Failed to get partition info (both regular and _ex)\nGetLastError()=5: Input/output error\n", 5, 0},
        {"Write", 0, EIO, "Failed to write\nGetLastError()=5: Input/output error\n", 6, 0},
        {"Write", 16, ENOSPC, "Failed to write\nGetLastError()=28: No space left on device\n", 6, 16},
        {"Write", 17, EIO, "Failed to write\nGetLastError()=5: Input/output error\n", 6, 17},
        {"Write", 22, EIO, "Failed to write\nGetLastError()=5: Input/output error\n", 6, 22},
        {"Dismount", 0, EIO, "Failed to dismount device\nGetLastError()=5: Input/output error\n", 8, 23},
        {"Unlock", 0, EPERM, "Failed to unlock device\nGetLastError()=1: Operation not permitted\n", 9, 23},
    };
    for (const DeviceFailure& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " after " + std::to_string(c.passFirst));
        CreateSparseImage(image, 64 * kMiB);
        ImageVolume file(image);
        RecordingVolume volume(file);
        volume.FailAt(c.operation, c.error, c.passFirst);
        EXPECT_FALSE(FormatVolumeFat32(volume, 0, kMoment));
        // The expected text is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(FormatFailureText, c.text);
        EXPECT_EQ(volume.Operations(), StepsThenClose(c.stepsDone));
        EXPECT_EQ(volume.Writes().size(), c.writesDone);
    }

    // The text stays for the caller to show after a later success.
    CreateSparseImage(image, 64 * kMiB);
    ImageVolume file(image);
    ASSERT_TRUE(FormatVolumeFat32(file, 0, kMoment));
    // This is the text of the table's last row, so a row added after it changes what is expected
    // here.
    EXPECT_STREQ(FormatFailureText, "Failed to unlock device\nGetLastError()=1: Operation not permitted\n");
}

TEST_F(Fat32FormatterTest, UnopenableImageIsTheOpenFailure)
{
    // The error is ENOENT because opening must not create a file that is missing.
    EXPECT_FALSE(FormatImageFat32(dir / "missing.img", 0));
    EXPECT_EQ(FormatFailureText, std::string(kOpenFailedText) + "\nGetLastError()=2: No such file or directory\n");
}

TEST_F(Fat32FormatterTest, ImageHeldByAnotherFormatIsNotWritten)
{
    CreateSparseImage(image, 64 * kMiB);
    const int holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // A flock lock belongs to the open file description, so the formatter's own open of the image
    // conflicts with this one even within one process. If the open above failed, flock fails on
    // the invalid descriptor and the test stops here.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_FALSE(FormatImageFat32(image, 0));
    ::close(holder);
    // Error 11 shows that the formatter tries the lock without waiting; a waiting one would hang,
    // as the holder lets go only after the call returns.
    EXPECT_STREQ(FormatFailureText, "Failed to lock device\nGetLastError()=11: Resource temporarily unavailable\n");
    EXPECT_EQ(AllocatedBytes(image), 0U);
}

struct PartitionTypeCase {
    const char* name;
    bool styleIsMbr;
    // Sectors in front of the volume on its disk; 0 stands for a volume that begins at the start
    // of the device.
    std::uint32_t hiddenSectors;
    bool typeRefused;
    bool formats;
    Operations steps;
};

TEST_F(Fat32FormatterTest, PartitionTypeIsSetOnMbrDisksOnly)
{
    // SetPartitionType is missing from the middle, which StepsThenClose cannot express.
    const Operations withoutType = {"Open", "AllowExtendedAccess", "Lock",   "ReadGeometry", "ReadPartitionInfo",
                                    "Write", "Dismount",           "Unlock", "Close"};
    // A refused type fails the format only when sectors lie in front of the volume: with 2048
    // there is an entry to set, with 0 the refusal is passed over though the step is still
    // attempted. On GPT the step is not attempted at all.
    const PartitionTypeCase cases[] = {
        {"MBR partition", true, 2048, false, true, kEveryStep},
        {"MBR partition whose entry cannot be set", true, 2048, true, false, StepsThenClose(7)},
        {"volume without a partition table", true, 0, true, true, kEveryStep},
        {"GPT partition", false, 2048, false, true, withoutType},
    };
    for (const PartitionTypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CreateSparseImage(image, 64 * kMiB);
        ImageVolume file(image);
        RecordingVolume volume(file);
        volume.StandForPartition(c.hiddenSectors, c.styleIsMbr);
        if (c.typeRefused)
            volume.FailAt("SetPartitionType", EIO);
        EXPECT_EQ(FormatVolumeFat32(volume, 0, kMoment), c.formats);
        EXPECT_EQ(volume.Operations(), c.steps);
        // A type is recorded only when the call succeeded, so the refused rows expect none,
        // including the one whose format succeeds.
        EXPECT_EQ(volume.PartitionType(), c.styleIsMbr && !c.typeRefused ? std::optional<std::uint8_t>(0x0C) : std::nullopt);
        if (!c.formats) {
            EXPECT_STREQ(FormatFailureText, "Failed to set parition info\nGetLastError()=5: Input/output error\n");
        }
        // The sectors in front of the volume are recorded in the boot sector either way.
        EXPECT_EQ(ReadImage(image, 28, 4), LittleEndian(c.hiddenSectors, 4));
    }
}

}  // namespace
