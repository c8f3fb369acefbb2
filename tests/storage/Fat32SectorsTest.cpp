#include "Fat32Sectors.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t kMiB = 1048576;

struct ClusterCase {
    std::uint64_t length;
    std::uint32_t bytesPerSector;
    unsigned sectorsPerCluster;
};

TEST(ChooseClusterSectorsTest, FollowsTheSizeTableByWholeMebibytes)
{
    const ClusterCase cases[] = {
        {64 * kMiB, 512, 1},
        {512 * kMiB, 512, 1},
        {513 * kMiB - 1, 512, 1},  // still 512 whole MiB
        {513 * kMiB, 512, 8},
        {8192 * kMiB, 512, 8},
        {8193 * kMiB, 512, 16},
        {16384 * kMiB, 512, 16},
        {16385 * kMiB, 512, 32},
        {32768 * kMiB, 512, 32},
        {32769 * kMiB, 512, 64},
        {0xFFFFFFFEULL * 512, 512, 64},
        {512 * kMiB, 4096, 1},
        {513 * kMiB, 4096, 1},
        {8193 * kMiB, 4096, 2},
        {16385 * kMiB, 4096, 4},
        {32769 * kMiB, 4096, 8},
        {513 * kMiB, 2048, 2},
        // Sectors larger than the table's cluster size still give a usable cluster.
        {1024 * kMiB, 8192, 1},
        {40000 * kMiB, 65536, 1},
    };
    for (const ClusterCase& c : cases)
        EXPECT_EQ(ChooseClusterSectors(c.length, c.bytesPerSector), c.sectorsPerCluster)
            << c.length << " bytes, " << c.bytesPerSector << "-byte sectors";
}

struct SizeCase {
    std::uint32_t totalSectors;
    std::uint8_t sectorsPerCluster;
    std::uint32_t bytesPerSector;
    std::uint32_t estimate;  // the FAT size before room is made for entries 0 and 1
    std::uint32_t fatSize;
    std::uint32_t clusterCount;
};

TEST(Fat32SizeTest, FatSizeAndClusterCountOfKnownVolumes)
{
    const SizeCase cases[] = {
        {31129600, 16, 512, 15186, 15186, 1943699},          // 15,938,355,200 bytes
        {65536, 1, 512, 504, 504, 64496},                    // the smallest size that gets past the sector count
        {262144, 1, 4096, 256, 256, 261600},                 // 1 GiB in 4096-byte sectors
        {0xFFFFFFFE, 64, 512, 524161, 524161, 67092483},     // the largest volume
        {0xFFFFFFFE, 1, 512, 33038210, 33038210, 4228890842},
        // The estimate holds one entry fewer than ClusterCount + 2 at these sizes.
        {1560576, 8, 512, 1521, 1522, 194687},               // 762 MiB
        {2088960, 8, 512, 2036, 2037, 260606},               // 1020 MiB
        {2330880, 2, 4096, 1137, 1138, 1164286},             // 9105 MiB in 4096-byte sectors
        {4287756288, 64, 512, 523280, 523281, 66979838},     // 2,093,631 MiB
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.totalSectors);
        EXPECT_EQ(Fat32FatSize(c.totalSectors, c.sectorsPerCluster, c.bytesPerSector), c.estimate);
        const Fat32Sizes sizes = ComputeFat32Sizes(c.totalSectors, c.sectorsPerCluster, c.bytesPerSector);
        EXPECT_EQ(sizes.fatSize, c.fatSize);
        EXPECT_EQ(sizes.clusterCount, c.clusterCount);
        EXPECT_EQ(Fat32ClusterCount(c.totalSectors, sizes.fatSize, c.sectorsPerCluster), c.clusterCount);
    }
}

// Every whole-MiB size the formatter accepts, as it sizes the volume when no cluster size is asked
// for: the FAT has an entry for each cluster after the two reserved ones.
TEST(Fat32SizeTest, EveryAcceptedWholeMebibyteSizeHasAFatEntryForEachCluster)
{
    for (const std::uint32_t bytesPerSector : {512U, 4096U}) {
        std::uint64_t accepted = 0;
        std::uint64_t shortFats = 0;
        std::uint64_t firstShort = 0;
        for (std::uint64_t length = 33 * kMiB; length <= 2 * 1024 * 1024 * kMiB; length += kMiB) {
            const std::uint64_t totalSectors = length / bytesPerSector;
            if (totalSectors >= 0xFFFFFFFF)
                continue;
            const std::uint8_t sectorsPerCluster = ChooseClusterSectors(length, bytesPerSector);
            const Fat32Sizes sizes =
                ComputeFat32Sizes(static_cast<std::uint32_t>(totalSectors), sectorsPerCluster, bytesPerSector);
            if (sizes.clusterCount < 65536 || sizes.clusterCount > 0x0FFFFFFF)
                continue;
            ++accepted;
            if (std::uint64_t {sizes.fatSize} * bytesPerSector / 4 < std::uint64_t {sizes.clusterCount} + 2
                && shortFats++ == 0)
                firstShort = length / kMiB;
        }
        EXPECT_EQ(shortFats, 0U) << "in " << bytesPerSector << "-byte sectors, the first at " << firstShort << " MiB";
        // Only the sizes below 256 MiB in 4096-byte sectors have too few clusters.
        EXPECT_GT(accepted, 2000000U) << bytesPerSector;
    }
}

}  // namespace
