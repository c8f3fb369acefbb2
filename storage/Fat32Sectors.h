#pragma once

#include <cstdint>
#include <span>

// The FAT32 layout this formatter writes: 32 reserved sectors (boot sector at 0 and 6, FSInfo at 1
// and 7), two FATs, then the root directory in cluster 2.
inline constexpr std::uint32_t kReservedSectors = 32;
inline constexpr std::uint32_t kBackupBootSector = 6;
inline constexpr std::uint32_t kFsInfoSector = 1;
// The volumes it formats: fewer sectors leave too few clusters, more do not fit the boot sector.
inline constexpr std::uint64_t kMinTotalSectors = 65536;
inline constexpr std::uint64_t kMaxTotalSectors = 0xFFFFFFFF;

// Everything the boot sector, the FSInfo sector and the FATs are made from.
struct Fat32Parameters {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t heads = 0;
    std::uint32_t hiddenSectors = 0;
    std::uint32_t totalSectors = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint32_t fatSize = 0;
    std::uint32_t clusterCount = 0;
    std::uint32_t volumeSerial = 0;
};

// Sectors per cluster by volume size: 512-byte clusters up to 512 MiB, then 4, 8, 16 and 32 KiB.
// Sectors too large for the chosen cluster size get one sector per cluster.
std::uint8_t ChooseClusterSectors(std::uint64_t partitionLength, std::uint32_t bytesPerSector);

// Sectors per FAT by the usual estimate: 4-byte entries for the clusters the rest of the volume can
// hold. It leaves out entries 0 and 1, so at some sizes it comes out one entry short.
std::uint32_t Fat32FatSize(std::uint32_t totalSectors, std::uint8_t sectorsPerCluster, std::uint32_t bytesPerSector);

// Clusters in the data area behind the reserved sectors and both FATs.
std::uint32_t Fat32ClusterCount(std::uint32_t totalSectors, std::uint32_t fatSize, std::uint8_t sectorsPerCluster);

// Sectors one FAT must have to hold the two reserved entries and an entry for each cluster.
std::uint64_t Fat32FatSectorsNeeded(std::uint32_t clusterCount, std::uint32_t bytesPerSector);

struct Fat32Sizes {
    std::uint32_t fatSize = 0;
    std::uint32_t clusterCount = 0;
};

// The FAT size and cluster count the formatter writes: the estimate, with one more FAT sector where
// the estimate leaves the last cluster without an entry. One sector is always enough, as the
// estimate is never more than one entry short.
Fat32Sizes ComputeFat32Sizes(std::uint32_t totalSectors, std::uint8_t sectorsPerCluster, std::uint32_t bytesPerSector);

// Fill zeroed sectors of bytesPerSector bytes.
void FillBootSector(std::span<std::uint8_t> sector, const Fat32Parameters& parameters);
void FillFsInfoSector(std::span<std::uint8_t> sector, std::uint32_t clusterCount);
void FillFirstFatSector(std::span<std::uint8_t> sector);
