/*
 * Takes a snapshot of the block devices udev lists and turns it into plain facts, from which
 * SelectUsbDrives picks and orders the volumes to offer. The mount table is read once per call and
 * handed down, so the volumes are judged by the same text. Disks and partitions are gathered
 * separately under the disk's sysfs path and joined after the scan, so the order in which udev
 * lists them does not matter.
 */
#include "DriveEnumeration.h"

#include "DriveFacts.h"
#include "DriveSelection.h"
#include "MountTable.h"
#include "UdevHandles.h"
#include "UdevIdentity.h"

#include <charconv>
#include <cstring>
#include <map>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace {

constexpr unsigned kScsiCdromMajor = 11;
constexpr uint64_t kSysfsSectorBytes = 512;

bool IsSet(const char* value)
{
    return value != nullptr && *value != '\0';
}

// sysfs gives block device sizes in 512-byte sectors whatever the device's own sector size.
uint64_t BlockBytes(udev_device* device)
{
    const char* size = udev_device_get_sysattr_value(device, "size");
    uint64_t sectors = 0;
    // A missing or unreadable size counts as 0, which the selection takes for no capacity unless a
    // file system size is known. An attribute of 2048 gives 1048576 bytes.
    if (size == nullptr || std::from_chars(size, size + std::strlen(size), sectors).ec != std::errc())
        return 0;
    return sectors * kSysfsSectorBytes;
}

uint64_t FileSystemBytes(udev_device* device, std::string_view mountTable)
{
    const std::vector<std::string> mountPoints = MountPointsOf(mountTable, udev_device_get_devnum(device));
    struct statvfs fs {};
    // The first mount point is enough, as each one shows the same file system. On 0 the selection
    // falls back to the block device's size.
    if (mountPoints.empty() || ::statvfs(mountPoints.front().c_str(), &fs) != 0)
        return 0;
    // f_blocks counts units of f_frsize, not f_bsize: 1000 blocks of 4096 give 4096000 bytes.
    return static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
}

// The partition's type in an MBR table, as udev's probe names it ("0x5"); 0 otherwise.
uint8_t MbrType(udev_device* device)
{
    const char* scheme = udev_device_get_property_value(device, "ID_PART_ENTRY_SCHEME");
    const char* type = udev_device_get_property_value(device, "ID_PART_ENTRY_TYPE");
    unsigned value = 0;
    // A GPT entry carries a GUID here, hence the check for "dos". The prefix is skipped because
    // from_chars does not accept "0x" even in base 16: "0xc" is parsed from "c" and gives 12.
    if (scheme == nullptr || std::strcmp(scheme, "dos") != 0 || type == nullptr || std::strncmp(type, "0x", 2) != 0
        || std::from_chars(type + 2, type + std::strlen(type), value, 16).ec != std::errc() || value > 0xFF)
        return 0;
    return static_cast<uint8_t>(value);
}

VolumeFacts ReadVolume(udev_device* device, std::string_view mountTable)
{
    VolumeFacts volume;
    volume.name = udev_device_get_sysname(device);
    // A std::string must not be assigned a null pointer; without a node the path stays empty and
    // the volume is not offered.
    if (const char* node = udev_device_get_devnode(device))
        volume.devicePath = node;
    volume.blockBytes = BlockBytes(device);
    volume.fileSystemBytes = FileSystemBytes(device, mountTable);
    volume.mbrType = MbrType(device);
    volume.identity = IdentityOf(device);
    return volume;
}

DiskFacts ReadDisk(udev_device* device, std::string_view mountTable)
{
    DiskFacts disk;
    disk.whole = ReadVolume(device, mountTable);
    const char* removable = udev_device_get_sysattr_value(device, "removable");
    disk.removable = removable != nullptr && std::strcmp(removable, "1") == 0;
    disk.onUsb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device") != nullptr;
    // A CD or DVD drive reports itself removable but holds no volume to format; on USB it is
    // always a SCSI CD-ROM device.
    disk.optical = major(udev_device_get_devnum(device)) == kScsiCdromMajor;
    disk.hasPartitionTable = IsSet(udev_device_get_property_value(device, "ID_PART_TABLE_TYPE"));
    return disk;
}

}  // namespace

std::vector<RemovableDriveInfo> EnumerateUsbDrives()
{
    const UdevPtr context {udev_new()};
    const UdevEnumeratePtr enumerate {context ? udev_enumerate_new(context.get()) : nullptr};
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0)
        return {};

    const std::string mountTable = ReadMountTable();
    std::map<std::string, DiskFacts> disks; // by sysfs path
    std::multimap<std::string, VolumeFacts> partitions; // by their disk's sysfs path
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        // A device pulled since the scan gives null here and is skipped below through its null
        // type.
        const UdevDevicePtr device {udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry))};
        const char* type = device ? udev_device_get_devtype(device.get()) : nullptr;
        if (type == nullptr)
            continue;
        if (std::strcmp(type, "disk") == 0) {
            disks.emplace(udev_device_get_syspath(device.get()), ReadDisk(device.get(), mountTable));
        } else if (std::strcmp(type, "partition") == 0) {
            // The parent belongs to the partition's device object, so it is not released here and
            // must not be used after device is gone.
            udev_device* disk = udev_device_get_parent_with_subsystem_devtype(device.get(), "block", "disk");
            if (disk != nullptr)
                partitions.emplace(udev_device_get_syspath(disk), ReadVolume(device.get(), mountTable));
        }
    }

    std::vector<DiskFacts> facts;
    for (auto& [path, disk] : disks) {
        // Partitions whose disk was not read are never looked up and so drop out.
        const auto [first, last] = partitions.equal_range(path);
        for (auto it = first; it != last; ++it)
            disk.partitions.push_back(std::move(it->second));
        facts.push_back(std::move(disk));
    }
    return SelectUsbDrives(facts);
}
