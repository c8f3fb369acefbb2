#include "DriveSelection.h"

#include "MbrPartitionType.h"

#include <algorithm>

namespace {

constexpr uint64_t kExtendedContainerBytes = 1024;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The leading run of digits, or of anything else, of a non-empty name.
std::string_view FirstRun(std::string_view name)
{
    const bool digit = IsDigit(name.front());
    size_t end = 1;
    while (end < name.size() && IsDigit(name[end]) == digit)
        ++end;
    return name.substr(0, end);
}

// The container of the logical partitions holds no file system. The kernel shows it as a node of one
// logical sector or 1 KiB, whichever is larger, which tells it where udev did not name its type.
bool IsExtendedContainer(const VolumeFacts& partition)
{
    return IsExtendedPartitionType(partition.mbrType)
        || (partition.blockBytes != 0 && partition.blockBytes <= kExtendedContainerBytes);
}

void Offer(const VolumeFacts& volume, std::vector<RemovableDriveInfo>& drives)
{
    const uint64_t bytes = volume.fileSystemBytes != 0 ? volume.fileSystemBytes : volume.blockBytes;
    if (volume.devicePath.empty() || bytes == 0)
        return;
    drives.push_back({volume.name, volume.devicePath, bytes, volume.identity});
}

}  // namespace

std::vector<RemovableDriveInfo> SelectUsbDrives(const std::vector<DiskFacts>& disks)
{
    std::vector<RemovableDriveInfo> drives;
    for (const DiskFacts& disk : disks) {
        if (!disk.removable || !disk.onUsb || disk.optical)
            continue;
        // A disk that holds a partition table but no partitions has no volume to offer.
        if (disk.partitions.empty() && !disk.hasPartitionTable)
            Offer(disk.whole, drives);
        for (const VolumeFacts& partition : disk.partitions) {
            if (!IsExtendedContainer(partition))
                Offer(partition, drives);
        }
    }
    std::sort(drives.begin(), drives.end(), [](const RemovableDriveInfo& a, const RemovableDriveInfo& b) {
        return KernelNameLess(a.name, b.name);
    });
    return drives;
}

bool KernelNameLess(std::string_view a, std::string_view b)
{
    while (!a.empty() && !b.empty()) {
        const std::string_view runA = FirstRun(a);
        const std::string_view runB = FirstRun(b);
        if (runA != runB)
            return runA.size() != runB.size() ? runA.size() < runB.size() : runA < runB;
        a.remove_prefix(runA.size());
        b.remove_prefix(runB.size());
    }
    return a.empty() && !b.empty();
}
