#pragma once

#include "DBus.h"
#include "FileDescriptor.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

// What the disk service knows of one block device.
struct UDisksBlock {
    std::string objectPath;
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
    // Mounts the block's file system where the service mounts removable media for the caller.
    bool Mount(const UDisksBlock& block);
    // Sets the MBR type of the partition.
    bool SetPartitionType(const UDisksBlock& block, std::uint8_t type);
    // Has the kernel and the service look at the device afresh, as after writing a new file system.
    bool Rescan(const UDisksBlock& block);

    // After a format: the service looks at the device again and mounts the file system it then finds,
    // so that it shows where the desktop shows removable media. Its failures are not the format's.
    void MountNewFileSystem(dev_t device);

    // The service's message for the last call that failed.
    const std::string& ErrorText() const { return m_errorText; }

private:
    platform::dbus::MessagePtr NewCall(const UDisksBlock& block, const char* interface, const char* member);
    bool Call(sd_bus_message* call, platform::dbus::MessagePtr* reply = nullptr);
    bool Fail(int result, const platform::dbus::Error& error);

    platform::dbus::BusPtr m_bus;
    std::string m_errorText;
};
