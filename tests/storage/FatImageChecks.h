#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a freshly formatted FAT32 volume must hold, and the checks that compare an image with it.
struct ExpectedVolume {
    std::uint32_t bytesPerSector = 512;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t fatSize = 0;
    std::uint32_t clusterCount = 0;
    std::uint32_t hiddenSectors = 0;
    std::uint32_t serial = 0;

    std::uint64_t SecondFat() const { return 32ULL + fatSize; }
    std::uint64_t RootDirectory() const { return 32ULL + 2ULL * fatSize; }
    std::uint64_t SystemSectors() const { return RootDirectory() + sectorsPerCluster; }
};

// Compares the whole system area of the volume at offset in image: boot sector and FSInfo and their
// copies field by field, the first sector of each FAT, and zeros in every other byte.
void ExpectFormattedSystemArea(const std::string& image, const ExpectedVolume& expected, std::uint64_t offset = 0);

// fsck.fat finds nothing to repair in the image (a volume without anything in front of it), and
// mtools copies a file in and out unchanged.
void ExpectUsableByOtherTools(const std::string& image, const std::string& scratchFolder);
