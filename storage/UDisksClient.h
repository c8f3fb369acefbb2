#pragma once

#include "DBus.h"
#include "FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// The drive a block device lives on, as the disk service describes it.
struct UDisksDrive {
    std::string objectPath;   // empty for a device of no drive, such as a loop device
    bool removable = false;   // the owner may unplug it, or take its medium out
    bool canPowerOff = false; // PowerOff may be asked of it
};

// What the disk service knows of one block device.
struct UDisksBlock {
    std::string objectPath;
    UDisksDrive drive;
    bool hasFileSystem = false;
    std::size_t mountPoints = 0;
    bool isPartition = false;
    std::uint64_t partitionOffset = 0;  // bytes from the start of the disk
    std::string tableType;              // the disk's partition table: "dos", "gpt"; empty for a whole disk
};

// The desktop's disk service, UDisks2, on the system bus. It opens, unmounts and mounts devices for
// users who may not do so themselves, after polkit asked the owner through the desktop's own prompt.
// Calls that may need that authorisation allow it and wait minutes for the owner's answer. A call
// that fails returns false with errno set (EACCES when polkit refused or the prompt was dismissed,
// EBUSY for a busy file system) and keeps the service's own words for ErrorText.
class UDisksClient final {
public:
    // False with errno set when the system bus cannot be reached or the service does not answer there.
    bool Connect();
    bool Connected() const { return m_bus != nullptr; }

    // The block device with the device number; ENODEV when the service does not know it.
    bool FindBlock(dev_t device, UDisksBlock& block);

    // A descriptor of the device for reading and writing, opened by the service with flags.
    bool OpenDevice(const UDisksBlock& block, int flags, FileDescriptor& fd);
    // Unmounts the block's file system without force.
    bool Unmount(const UDisksBlock& block);
    // Unmounts the file system of the block of device at each place it is mounted, looking the
    // block up afresh after each, so that block then says what is left. unmounted counts the mounts
    // that went, also when a later one refuses.
    bool UnmountEvery(dev_t device, UDisksBlock& block, std::size_t& unmounted);
    // Mounts the block's file system where the service mounts removable media for the caller;
    // where, into mountPath when given.
    bool Mount(const UDisksBlock& block, std::string* mountPath = nullptr);
    // Sets the MBR type of the partition.
    bool SetPartitionType(const UDisksBlock& block, std::uint8_t type);
    // Has the kernel and the service look at the device afresh, as after writing a new file system.
    bool Rescan(const UDisksBlock& block);
    // Checks the unmounted file system without changing it; consistent is false where the checker
    // found anything to mend, a FAT's mark of a mount that never ended included.
    bool Check(const UDisksBlock& block, bool& consistent);
    // Mends the unmounted file system as the checker does by itself; repaired is false where
    // something was left that it could not mend.
    bool Repair(const UDisksBlock& block, bool& repaired);
    // Checks the unmounted file system and, where the check finds anything to mend, repairs it and
    // checks again; repaired says that it did and the check then passed. False where the check could
    // not be made or the repair did not hold.
    bool Mend(const UDisksBlock& block, bool& repaired);
    // Powers the block's drive off, as the desktop does when the owner ejects a stick; the drive
    // then leaves the bus.
    bool PowerOff(const UDisksBlock& block);

    // After a format: the service looks at the device again and mounts the file system it then finds,
    // so that it shows where the desktop shows removable media. Its failures are not the format's.
    void MountNewFileSystem(dev_t device);

    // The service's message for the last call that failed.
    const std::string& ErrorText() const { return m_errorText; }

private:
    platform::dbus::MessagePtr NewCall(const std::string& path, const char* interface, const char* member);
    bool Call(sd_bus_message* call, platform::dbus::MessagePtr* reply = nullptr);
    // Calls member of the block's file system with the usual options and reads its one boolean.
    bool CallForAnswer(const UDisksBlock& block, const char* member, bool& answer);
    bool Fail(int result, const platform::dbus::Error& error);

    platform::dbus::BusPtr m_bus;
    std::string m_errorText;
};
