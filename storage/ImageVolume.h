#pragma once

#include "DeviceFile.h"
#include "Volume.h"

#include <string>

// A regular file holding one volume without a partition table: the size of the file is the volume,
// nothing lies in front of it, and the geometry is the usual 63 sectors per track and 255 heads.
// The sector size is 512 bytes unless told otherwise. The lock is an exclusive flock, so two formats
// cannot write the same image at once.
class ImageVolume final : public Volume {
public:
    explicit ImageVolume(std::string path, std::uint32_t bytesPerSector = 512);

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

private:
    std::string m_path;
    std::uint32_t m_bytesPerSector;
    DeviceFile m_file;
};
