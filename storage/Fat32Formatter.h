#pragma once

#include "DriveIdentity.h"
#include "Volume.h"
#include "VolumeSerial.h"

#include <cstdint>
#include <string>

// Quick-formats a volume FAT32: writes the reserved sectors, both FATs and the root directory's
// cluster and leaves the data area as it is. sectorsPerCluster 0 chooses by size. On failure the
// reason is in FormatFailureText; refused sizes are found before anything is written.

// The block device /dev/NAME, where name is a kernel name such as "sdb1".
bool FormatVolumeFat32(const std::string& name, std::uint8_t sectorsPerCluster);

enum class DriveFormat { Formatted, Failed, DriveNotFound };

// The drive the owner chose: /dev/NAME only while it still holds the medium that identity names.
// That is checked right before the device is opened, whichever way it is then opened (directly or
// through the desktop's disk service), and every descriptor is checked to hold that medium before
// anything is written. Another medium under that name, or none, gives DriveNotFound, also when
// the swap comes after the first check; Failed leaves its reason in FormatFailureText.
DriveFormat FormatDriveFat32(const std::string& name, const DriveIdentity& identity, std::uint8_t sectorsPerCluster);

// A regular file holding a volume image, with 512-byte sectors and no partition table.
bool FormatImageFat32(const std::string& path, std::uint8_t sectorsPerCluster);

// Any volume; now is the moment the volume serial is made from.
bool FormatVolumeFat32(Volume& volume, std::uint8_t sectorsPerCluster, const LocalTime& now);
bool FormatVolumeFat32(Volume& volume, std::uint8_t sectorsPerCluster);

// Writes one sector at sector × bytesPerSector; records "Failed to write" when the device refuses.
bool WriteOneSector(Volume& device, std::uint64_t sector, std::uint32_t bytesPerSector, const std::uint8_t* buffer);

// Writes zeros over sectorCount sectors from sector 0 in writes of at most 128 sectors; records
// "Failed to write" when the device refuses one.
bool ZeroSystemArea(Volume& device, std::uint32_t bytesPerSector, std::uint64_t sectorCount);
