#pragma once

#include "DeviceFile.h"
#include "FileDescriptor.h"
#include "UDisksClient.h"
#include "Volume.h"

#include <string>

// The block device /dev/NAME reached through the desktop's disk service, for a user who may not open
// it himself: the service hands out the descriptors once polkit has asked the owner.
//
// Open asks the service for the device, for reading and writing without claiming it; that is where
// the owner is asked, and a refusal fails the open. Lock unmounts the volume's file system through
// the service without force (a busy one refuses) and asks for the device again with O_EXCL, and
// O_DIRECT where the service can open it so; the formatter writes through that descriptor. Unlock
// closes it, has the service look at the device afresh and mounts the new file system, so that it
// shows where the desktop shows removable media. Closing after a failure mounts again what the lock
// unmounted.
class UDisksVolume final : public Volume {
public:
    // service is connected.
    UDisksVolume(std::string name, UDisksClient service);

    bool Open() override;
    void AllowExtendedAccess() override {}
    bool Lock() override;
    bool ReadGeometry(VolumeGeometry& geometry) override;
    bool ReadPartitionInfo(PartitionInfo& partition) override;
    bool Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override;
    bool SetPartitionType(std::uint8_t type) override;
    bool Dismount() override;
    bool Unlock() override;
    void Close() override;
    std::string ErrorText() const override { return m_errorText; }

private:
    bool ServiceFailed();
    bool UnmountFileSystem();
    bool OpenExclusive();

    std::string m_name;
    UDisksClient m_service;
    dev_t m_device = 0;
    std::uint64_t m_diskSequence = 0; // the medium found at Open, before the service was asked
    UDisksBlock m_block;
    FileDescriptor m_shared;
    DeviceFile m_exclusive;
    bool m_unmounted = false;
    bool m_written = false;
    std::string m_errorText;
};
