/*
 * Reads from udev and sysfs what tells one medium from another, so that two readings can be
 * compared to see whether a name still stands for the same one.
 */
#include "DriveIdentity.h"

#include "UdevIdentity.h"

#include <charconv>
#include <cstring>

DriveIdentity IdentityOf(udev_device* device)
{
    DriveIdentity identity;
    identity.device = udev_device_get_devnum(device);
    const char* type = udev_device_get_devtype(device);
    // The sequence number is an attribute of the whole disk, so a partition asks its parent: sdb1
    // takes it from sdb.
    udev_device* disk = type && std::strcmp(type, "partition") == 0
                            ? udev_device_get_parent_with_subsystem_devtype(device, "block", "disk")
                            : device;
    const char* sequence = disk ? udev_device_get_sysattr_value(disk, "diskseq") : nullptr;
    if (sequence == nullptr
        || std::from_chars(sequence, sequence + std::strlen(sequence), identity.diskSequence).ec != std::errc())
        identity.diskSequence = 0;
    if (identity.diskSequence == 0) {
        if (const char* serial = udev_device_get_property_value(device, "ID_SERIAL"))
            identity.serial = serial;
    }
    return identity;
}

bool ReadDriveIdentity(const std::string& name, DriveIdentity& identity)
{
    const UdevPtr context {udev_new()};
    const UdevDevicePtr device {context ? udev_device_new_from_subsystem_sysname(context.get(), "block", name.c_str())
                                        : nullptr};
    // Without a device number there is nothing to compare; identity is left as the caller passed
    // it.
    if (!device || udev_device_get_devnum(device.get()) == 0)
        return false;
    identity = IdentityOf(device.get());
    return true;
}
