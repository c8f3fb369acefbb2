/*
 * Lays an empty FAT32 file system on a volume through the Volume interface, so a block device, the
 * disk service and an image file go through one sequence. The overload that takes the time does
 * the work: it opens and locks the volume, reads its geometry and size, computes the layout and
 * only then writes. The other entry points pick the volume or read the clock and end up there.
 * Fail and Refuse record a reason and close the volume, while the sector writers record their own
 * and leave closing to the caller.
 */
#include "Fat32Formatter.h"

#include "BlockDeviceVolume.h"
#include "Fat32Sectors.h"
#include "FormatFailure.h"
#include "ImageVolume.h"
#include "SectorBuffer.h"
#include "UDisksVolume.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::uint32_t kZeroBurstSectors = 128;
constexpr std::uint32_t kMaxClusters = 0x0FFFFFFF;
constexpr std::uint32_t kMinClusters = 65536;
constexpr std::uint8_t kFat32LbaPartitionType = 0x0C;

constexpr const char* kOpenFailed =
    "Failed to open device - close any files before formatting and make sure you have Admin rights when using "
    "fat32format\n Are you SURE you're formatting the RIGHT DRIVE!!!";

// ErrorText is taken before Close, whose system calls may change errno. The constant false lets a
// caller return the result directly.
bool Fail(Volume& volume, const char* message)
{
    RecordFormatFailure(message, volume.ErrorText());
    volume.Close();
    return false;
}

// A size refusal is the formatter's own decision, so no system error goes with its text.
bool Refuse(Volume& volume, const char* message)
{
    errno = 0;
    return Fail(volume, message);
}

// The boot sector needs 512 bytes and records the sector size in 16 bits; FAT sectors are powers of two.
bool UsableSectorSize(std::uint32_t bytesPerSector)
{
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 3072 & 3071
    // is 2048. The lower bound also keeps 0 out of the division that yields the sector count.
    return bytesPerSector >= 512 && bytesPerSector <= 32768 && (bytesPerSector & (bytesPerSector - 1)) == 0;
}

}  // namespace

bool WriteOneSector(Volume& device, std::uint64_t sector, std::uint32_t bytesPerSector, const std::uint8_t* buffer)
{
    // The 64-bit sector number keeps the product from wrapping at 4 GiB: sector 8388608 of 512
    // bytes starts at byte 4294967296.
    if (device.Write(sector * bytesPerSector, buffer, bytesPerSector))
        return true;
    RecordFormatFailure("Failed to write", device.ErrorText());
    return false;
}

bool ZeroSystemArea(Volume& device, std::uint32_t bytesPerSector, std::uint64_t sectorCount)
{
    SectorBuffer zeros;
    // One buffer serves every burst, 65536 bytes at 512-byte sectors. It is allocated before the
    // first write, so running out of memory here leaves the volume unwritten.
    if (!zeros.Allocate(std::size_t {kZeroBurstSectors} * bytesPerSector)) {
        RecordFormatFailure("Failed to allocate memory");
        return false;
    }
    for (std::uint64_t sector = 0; sector < sectorCount; sector += kZeroBurstSectors) {
        // The last burst is cut to what remains, so nothing past the system area is touched: 300
        // sectors go out as 128, 128 and 44.
        const std::uint64_t burst = std::min<std::uint64_t>(kZeroBurstSectors, sectorCount - sector);
        if (!device.Write(sector * bytesPerSector, zeros.Data(), static_cast<std::size_t>(burst * bytesPerSector))) {
            RecordFormatFailure("Failed to write", device.ErrorText());
            return false;
        }
    }
    return true;
}

bool FormatVolumeFat32(Volume& volume, std::uint8_t sectorsPerCluster, const LocalTime& now)
{
    Fat32Parameters fat;
    fat.volumeSerial = MakeVolumeSerial(now);

    if (!volume.Open())
        return Fail(volume, kOpenFailed);
    volume.AllowExtendedAccess();
    // Geometry and size are read only once the lock is held, and the layout computed from them is
    // written under the same lock.
    if (!volume.Lock())
        return Fail(volume, "Failed to lock device");

    VolumeGeometry geometry;
    if (!volume.ReadGeometry(geometry))
        return Fail(volume, "Failed to get device geometry");
    if (!UsableSectorSize(geometry.bytesPerSector)) {
        // ReadGeometry succeeded, so errno has no cause to report; EINVAL supplies one.
        errno = EINVAL;
        return Fail(volume, "Failed to get device geometry");
    }
    fat.bytesPerSector = geometry.bytesPerSector;
    fat.sectorsPerTrack = geometry.sectorsPerTrack;
    fat.heads = geometry.heads;

    PartitionInfo partition;
    if (!volume.ReadPartitionInfo(partition))
        return Fail(volume, "Failed to get partition info (both regular and _ex)");
    fat.hiddenSectors = partition.hiddenSectors;

    // A tail shorter than a sector is left out: 1000000 bytes at 512 give 1953 sectors and 64
    // unused bytes. Both limits are checked on the 64-bit count, before it is narrowed.
    const std::uint64_t totalSectors = partition.length / fat.bytesPerSector;
    if (totalSectors >= kMaxTotalSectors)
        return Refuse(volume, "This drive is too big for FAT32 - max 2TB supported\n");
    if (totalSectors < kMinTotalSectors)
        return Refuse(volume, "This drive is too small for FAT32 - there must be at least 64K clusters\n");
    fat.totalSectors = static_cast<std::uint32_t>(totalSectors);

    SectorBuffer bootSector;
    SectorBuffer fsInfoSector;
    SectorBuffer firstFatSector;
    if (!bootSector.Allocate(fat.bytesPerSector) || !fsInfoSector.Allocate(fat.bytesPerSector)
        || !firstFatSector.Allocate(fat.bytesPerSector))
        return Fail(volume, "Failed to allocate memory");

    fat.sectorsPerCluster =
        sectorsPerCluster != 0 ? sectorsPerCluster : ChooseClusterSectors(partition.length, fat.bytesPerSector);
    const Fat32Sizes sizes = ComputeFat32Sizes(fat.totalSectors, fat.sectorsPerCluster, fat.bytesPerSector);
    fat.fatSize = sizes.fatSize;
    fat.clusterCount = sizes.clusterCount;
    // FAT32 cluster numbers have 28 bits, which bounds the count from above.
    if (fat.clusterCount > kMaxClusters)
        return Refuse(volume,
                      "This drive has more than 2^28 clusters, try to specify a larger cluster size or use the default "
                      "(i.e. don't use -cXX)\n");
    // This depends on the cluster size, so it can refuse a volume that passed the sector minimum:
    // with 64 sectors of 512 bytes per cluster, 65536 clusters need 2 GiB of data area alone.
    if (fat.clusterCount < kMinClusters)
        return Refuse(volume,
                      "FAT32 must have at least 65536 clusters, try to specify a smaller cluster size or use the "
                      "default (i.e. don't use -cXX)\n");
    // Each cluster needs a 4-byte entry, 128 to a 512-byte sector. With too small a FAT, the last
    // entries would run into whatever follows it.
    if (Fat32FatSectorsNeeded(fat.clusterCount, fat.bytesPerSector) > fat.fatSize)
        return Refuse(volume, "This drive is too big for this version of fat32format, check for an upgrade\n");

    FillBootSector(bootSector.Bytes(), fat);
    FillFsInfoSector(fsInfoSector.Bytes(), fat.clusterCount);
    FillFirstFatSector(firstFatSector.Bytes());

    const std::uint64_t secondFat = std::uint64_t {kReservedSectors} + fat.fatSize;
    // Reserved sectors, first FAT, second FAT and the root directory's cluster lie one behind the
    // other. With fatSize 1000 and 8 sectors per cluster, the second FAT starts at
    // kReservedSectors + 1000 and the area ends at kReservedSectors + 2008.
    const std::uint64_t systemSectors = secondFat + fat.fatSize + fat.sectorsPerCluster;
    const std::uint32_t bytes = fat.bytesPerSector;
    // Zeroing must come first, as it covers every sector written after it. The chain stops at the
    // first failed write.
    const bool written = ZeroSystemArea(volume, bytes, systemSectors)
        && WriteOneSector(volume, 0, bytes, bootSector.Data())
        && WriteOneSector(volume, kFsInfoSector, bytes, fsInfoSector.Data())
        && WriteOneSector(volume, kBackupBootSector, bytes, bootSector.Data())
        && WriteOneSector(volume, kBackupBootSector + kFsInfoSector, bytes, fsInfoSector.Data())
        && WriteOneSector(volume, kReservedSectors, bytes, firstFatSector.Data())
        && WriteOneSector(volume, secondFat, bytes, firstFatSector.Data());
    // The writer that failed has already recorded the reason, so Fail is not used, which would
    // record another.
    if (!written) {
        volume.Close();
        return false;
    }

    // Without a partition table there is no type to set, and nothing lies in front of the volume.
    if (partition.styleIsMbr && !volume.SetPartitionType(kFat32LbaPartitionType) && partition.hiddenSectors != 0)
        return Fail(volume, "Failed to set parition info");
    // A failure from here on returns false although the file system is already written.
    if (!volume.Dismount())
        return Fail(volume, "Failed to dismount device");
    if (!volume.Unlock())
        return Fail(volume, "Failed to unlock device");
    volume.Close();
    return true;
}

bool FormatVolumeFat32(Volume& volume, std::uint8_t sectorsPerCluster)
{
    // The clock is read once, and the time goes into nothing but the volume serial.
    return FormatVolumeFat32(volume, sectorsPerCluster, ReadLocalTime());
}

bool FormatVolumeFat32(const std::string& name, std::uint8_t sectorsPerCluster)
{
    // Only root may write to a disk directly. Everyone else asks the desktop's disk service, which
    // lets polkit ask the owner, as the desktop's own disk tools do.
    UDisksClient service;
    // The service is contacted only when direct access is refused. If it cannot be reached, the
    // direct volume is tried all the same and its result counts.
    if (BlockDeviceVolume::DirectAccessRefused(name) && service.Connect()) {
        UDisksVolume volume(name, std::move(service));
        return FormatVolumeFat32(volume, sectorsPerCluster);
    }
    BlockDeviceVolume volume(name);
    return FormatVolumeFat32(volume, sectorsPerCluster);
}

DriveFormat FormatDriveFat32(const std::string& name, const DriveIdentity& identity, std::uint8_t sectorsPerCluster)
{
    // Reads the identity afresh at each call. A new stick that takes over the name and device
    // number but has disk sequence 12 instead of 9 compares unequal.
    const auto stillThere = [&name, &identity] {
        DriveIdentity present;
        return ReadDriveIdentity(name, present) && present == identity;
    };
    if (!stillThere())
        return DriveFormat::DriveNotFound;
    if (FormatVolumeFat32(name, sectorsPerCluster))
        return DriveFormat::Formatted;
    // Swapped while the disk service asked for the owner's password, or pulled mid-way.
    return stillThere() ? DriveFormat::Failed : DriveFormat::DriveNotFound;
}

bool FormatImageFat32(const std::string& path, std::uint8_t sectorsPerCluster)
{
    // An image takes the same path as a device, without the disk service or an identity check.
    ImageVolume volume(path);
    return FormatVolumeFat32(volume, sectorsPerCluster);
}
