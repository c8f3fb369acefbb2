#pragma once

#include <cstdint>

// The types of an extended partition, the container of the logical partitions.
bool IsExtendedPartitionType(std::uint8_t type);

// Sets the type byte of one partition in the MBR of the disk open at diskFd (sectors of sectorSize
// bytes): entry partitionNumber − 1 of the table in sector 0 for a primary partition (1 to 4), else
// the logical partition in the extended partition's chain of boot records. The entry must describe
// the partition that starts at startSector, and every table read must end in 55 AA; otherwise
// nothing is written and errno is EINVAL. Only the one byte is written, then synced.
bool SetMbrPartitionType(int diskFd, std::uint32_t sectorSize, unsigned partitionNumber, std::uint64_t startSector,
                         std::uint8_t type);
