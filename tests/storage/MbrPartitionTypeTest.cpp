/*
 * Partitions a small image with sfdisk, changes one partition's type through SetMbrPartitionType,
 * and compares the whole disk with a snapshot taken before. The fixture builds the image and the
 * snapshot for each test. Accepted calls may alter a single byte, and refused ones must leave the
 * disk as it was and set errno to EINVAL.
 */
#include "MbrPartitionType.h"

#include "ExternalTool.h"
#include "FileDescriptor.h"
#include "ImageFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

namespace {

// 8192 sectors of 512 bytes, enough for the extended partition, which ends at sector 1280 + 4096 =
// 5376.
constexpr std::uint64_t kDiskBytes = 4 * 1048576;

// Two primary partitions, then an extended one holding three logical partitions.
constexpr const char* kLayout =
    "label: dos\n"
    "start=64, size=512, type=7\n"
    "start=640, size=512, type=83\n"
    "start=1280, size=4096, type=5\n"
    "start=1344, size=512, type=7\n"
    "start=2048, size=512, type=b\n"
    "start=2688, size=512, type=7\n";

// start is the absolute sector, as in kLayout, for logical partitions too, although their entries
// on disk store it relative to the boot record that holds them.
struct TypeCase {
    const char* name;
    unsigned partitionNumber;
    std::uint64_t start;
    bool accepted;
};

std::string PartitionTypeOf(const std::string& disk, unsigned partitionNumber)
{
    const ToolRun run = RunTool({"sfdisk", "--part-type", disk, std::to_string(partitionNumber)});
    // An sfdisk error becomes part of the returned text, so the comparison fails and shows the
    // reason.
    return run.exitCode == 0 ? run.output : "sfdisk: " + run.output;
}

class MbrPartitionTypeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateSparseImage(disk, kDiskBytes);
        const ToolRun sfdisk = RunTool({"sfdisk", "-q", disk}, kLayout);
        ASSERT_EQ(sfdisk.exitCode, 0) << sfdisk.output;
        original = ReadImage(disk, 0, kDiskBytes);
    }

    bool SetType(unsigned partitionNumber, std::uint64_t start)
    {
        const FileDescriptor fd(::open(disk.c_str(), O_RDWR | O_CLOEXEC));
        return SetMbrPartitionType(fd.Get(), 512, partitionNumber, start, 0x0C);
    }

    TempDir dir;
    // Initialized from dir, so it must stay declared after it.
    std::string disk = dir / "disk.img";
    std::string original;
};

TEST_F(MbrPartitionTypeTest, ChangesOnlyTheTypeByteOfTheMatchingEntry)
{
    // Logical partitions are numbered from 5 however many primary entries are used, so the three
    // in kLayout are 5 to 7 and 8 lies past the end of the chain.
    const TypeCase cases[] = {
        {"first primary", 1, 64, true},
        {"second primary", 2, 640, true},
        {"first logical", 5, 1344, true},
        {"second logical", 6, 2048, true},
        {"third logical", 7, 2688, true},
        {"start differs from the entry", 1, 65, false},
        {"the extended partition itself", 3, 1280, false},
        {"empty entry", 4, 0, false},
        {"logical partition not in the chain", 8, 4000, false},
        {"number 0", 0, 64, false},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case, so that differences are counted against original for this case
        // alone.
        WriteImage(disk, 0, original);
        errno = 0;
        EXPECT_EQ(SetType(c.partitionNumber, c.start), c.accepted);
        const std::string changed = ReadImage(disk, 0, kDiskBytes);
        std::size_t differences = 0;
        for (std::size_t i = 0; i < changed.size(); ++i)
            differences += changed[i] != original[i];
        if (!c.accepted) {
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(differences, 0U);
            continue;
        }
        // Exactly one byte can differ because 0x0C is not the type of any partition in kLayout.
        // The sfdisk query then shows that the byte belongs to the right partition.
        EXPECT_EQ(differences, 1U);
        EXPECT_EQ(PartitionTypeOf(disk, c.partitionNumber), " c\n");
    }
}

TEST_F(MbrPartitionTypeTest, TableWithoutSignatureIsNotWritten)
{
    // Clears the 55 AA signature in the last two bytes of the first sector; the partition entries
    // stay intact.
    WriteImage(disk, 510, std::string(2, '\0'));
    errno = 0;
    EXPECT_FALSE(SetType(1, 64));
    EXPECT_EQ(errno, EINVAL);
    // The first of the four 16-byte table entries starts at offset 446.
    EXPECT_EQ(ReadImage(disk, 446, 16), original.substr(446, 16));
}

}  // namespace
