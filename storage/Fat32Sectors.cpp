/*
 * Works out the sizes of a FAT32 volume and fills its boot, FSInfo and first FAT sectors in
 * memory, without touching a device. ComputeFat32Sizes settles the FAT size and cluster count
 * first, since the fill functions store such figures as given. Those functions set only some
 * bytes, so whatever they leave out must already be zero.
 */
#include "Fat32Sectors.h"

#include <algorithm>
#include <cstring>

namespace {

// Little-endian, low 16 bits only. Put32 relies on the cut: 0x41615252 is stored as 52 52 61 41.
void Put16(std::span<std::uint8_t> sector, std::size_t offset, std::uint32_t value)
{
    sector[offset] = static_cast<std::uint8_t>(value);
    sector[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::span<std::uint8_t> sector, std::size_t offset, std::uint32_t value)
{
    Put16(sector, offset, value);
    Put16(sector, offset + 2, value >> 16);
}

// Copies no terminating zero, so the text must already be padded with blanks to the width of its
// field.
void PutText(std::span<std::uint8_t> sector, std::size_t offset, const char* text)
{
    std::memcpy(sector.data() + offset, text, std::strlen(text));
}

void PutSignature(std::span<std::uint8_t> sector, std::size_t offset)
{
    sector[offset] = 0x55;
    sector[offset + 1] = 0xAA;
}

}  // namespace

std::uint8_t ChooseClusterSectors(std::uint64_t partitionLength, std::uint32_t bytesPerSector)
{
    const std::uint64_t mebibytes = partitionLength / 1048576;
    std::uint32_t clusterBytes = 32768;
    // One sector whatever its size, so the division below is not reached. The MiB figure is
    // rounded down: a volume just under 513 MiB still counts as 512.
    if (mebibytes <= 512)
        return 1;
    if (mebibytes <= 8192)
        clusterBytes = 4096;
    else if (mebibytes <= 16384)
        clusterBytes = 8192;
    else if (mebibytes <= 32768)
        clusterBytes = 16384;
    // A sector larger than the cluster size would give 0, which no FAT can use.
    return static_cast<std::uint8_t>(std::max<std::uint32_t>(clusterBytes / bytesPerSector, 1));
}

std::uint32_t Fat32FatSize(std::uint32_t totalSectors, std::uint8_t sectorsPerCluster, std::uint32_t bytesPerSector)
{
    // A cluster costs its own bytes plus 8, a 4-byte entry in each of two FATs. For 65536 sectors
    // of 512 bytes, one per cluster, 4 * 65504 / 520 gives 503, plus 1 is 504.
    const std::uint64_t entryBytes = 4ULL * (totalSectors - kReservedSectors);
    const std::uint64_t bytesPerClusterAndEntries = std::uint64_t {sectorsPerCluster} * bytesPerSector + 8;
    return static_cast<std::uint32_t>(entryBytes / bytesPerClusterAndEntries + 1);
}

std::uint32_t Fat32ClusterCount(std::uint32_t totalSectors, std::uint32_t fatSize, std::uint8_t sectorsPerCluster)
{
    // Unsigned arithmetic: totalSectors must exceed the reserved sectors and both FATs, or the
    // result wraps. Sectors that fill no whole cluster are left over.
    return (totalSectors - kReservedSectors - 2 * fatSize) / sectorsPerCluster;
}

std::uint64_t Fat32FatSectorsNeeded(std::uint32_t clusterCount, std::uint32_t bytesPerSector)
{
    return ((std::uint64_t {clusterCount} + 2) * 4 + bytesPerSector - 1) / bytesPerSector;
}

Fat32Sizes ComputeFat32Sizes(std::uint32_t totalSectors, std::uint8_t sectorsPerCluster, std::uint32_t bytesPerSector)
{
    Fat32Sizes sizes;
    sizes.fatSize = Fat32FatSize(totalSectors, sectorsPerCluster, bytesPerSector);
    sizes.clusterCount = Fat32ClusterCount(totalSectors, sizes.fatSize, sectorsPerCluster);
    // With 65681 sectors of 512 bytes, one per cluster, the estimate is 505, but 64639 clusters
    // need 506. The count is then taken again, as two FATs grew by a sector each, and drops to
    // 64637.
    if (Fat32FatSectorsNeeded(sizes.clusterCount, bytesPerSector) > sizes.fatSize) {
        ++sizes.fatSize;
        sizes.clusterCount = Fat32ClusterCount(totalSectors, sizes.fatSize, sectorsPerCluster);
    }
    return sizes;
}

void FillBootSector(std::span<std::uint8_t> sector, const Fat32Parameters& parameters)
{
    sector[0] = 0xEB;
    sector[1] = 0x58;
    sector[2] = 0x90;
    PutText(sector, 3, "MSWIN4.1");
    Put16(sector, 11, parameters.bytesPerSector);
    sector[13] = parameters.sectorsPerCluster;
    Put16(sector, 14, kReservedSectors);
    // Two FATs, as Fat32ClusterCount assumes.
    sector[16] = 2;
    sector[21] = 0xF8;
    Put16(sector, 24, parameters.sectorsPerTrack);
    Put16(sector, 26, parameters.heads);
    Put32(sector, 28, parameters.hiddenSectors);
    Put32(sector, 32, parameters.totalSectors);
    Put32(sector, 36, parameters.fatSize);
    // The root directory's first cluster; FillFirstFatSector marks that same cluster as used.
    Put32(sector, 44, 2);
    Put16(sector, 48, kFsInfoSector);
    Put16(sector, 50, kBackupBootSector);
    sector[64] = 0x80;
    sector[66] = 0x29;
    Put32(sector, 67, parameters.volumeSerial);
    PutText(sector, 71, "NO NAME    ");
    PutText(sector, 82, "FAT32   ");
    PutSignature(sector, 510);
    // Larger sectors carry the signature at their end as well.
    if (sector.size() != 512)
        PutSignature(sector, sector.size() - 2);
}

void FillFsInfoSector(std::span<std::uint8_t> sector, std::uint32_t clusterCount)
{
    Put32(sector, 0, 0x41615252);
    Put32(sector, 484, 0x61417272);
    // Every cluster but the root directory's is free.
    Put32(sector, 488, clusterCount - 1);
    // The search for free clusters starts behind the root directory's cluster 2.
    Put32(sector, 492, 3);
    // Ends the sector in 55 AA at offset 510.
    Put32(sector, 508, 0xAA550000);
}

void FillFirstFatSector(std::span<std::uint8_t> sector)
{
    // Entries 0 and 1 are reserved; the third ends the root directory's chain after its single
    // cluster.
    Put32(sector, 0, 0x0FFFFFF8);
    Put32(sector, 4, 0x0FFFFFFF);
    Put32(sector, 8, 0x0FFFFFFF);
}
