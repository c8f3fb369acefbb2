#pragma once

#include "VolumeSerial.h"

#include <cstdint>
#include <string>
#include <vector>

// The moment the tests format at, and the volume serial made from it: high half 41 + 9 × 256 + 2026,
// low half 15 + 12 × 256 + 356 / 10 + 27 × 256.
inline const LocalTime kMoment {2026, 12, 15, 9, 41, 27, 356};
inline constexpr std::uint32_t kMomentSerial = 0x11132732;

inline constexpr const char* kOpenFailedText =
    "Failed to open device - close any files before formatting and make sure you have Admin rights when using "
    "fat32format\n Are you SURE you're formatting the RIGHT DRIVE!!!";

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
