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
    std::uint32_t fatSize;
    std::uint32_t clusterCount;
};

TEST(Fat32SizeTest, FatSizeAndClusterCountOfKnownVolumes)
{
    const SizeCase cases[] = {
        {31129600, 16, 512, 15186, 1943699},      // 15,938,355,200 bytes
        {65536, 1, 512, 504, 64496},              // the smallest size that gets past the sector count
        {262144, 1, 4096, 256, 261600},           // 1 GiB in 4096-byte sectors
        {0xFFFFFFFE, 64, 512, 524161, 67092483},  // the largest volume
        {0xFFFFFFFE, 1, 512, 33038210, 4228890842},
    };
    for (const SizeCase& c : cases) {
        const std::uint32_t fatSize = Fat32FatSize(c.totalSectors, c.sectorsPerCluster, c.bytesPerSector);
        EXPECT_EQ(fatSize, c.fatSize) << c.totalSectors;
        EXPECT_EQ(Fat32ClusterCount(c.totalSectors, fatSize, c.sectorsPerCluster), c.clusterCount) << c.totalSectors;
        EXPECT_LE(Fat32FatSectorsNeeded(c.clusterCount, c.bytesPerSector), fatSize) << c.totalSectors;
    }
}

}  // namespace
