#pragma once

#include "DesktopDiskServices.h"
#include "LoopDevice.h"
#include "TempDir.h"
#include "TestUser.h"
#include "UDisksClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// What the tests against the desktop's disk services share: the real udisksd, polkitd and udevd
// on a private system bus, and volumes on loop devices that udisksd has seen.

inline constexpr std::uint64_t kMiB = 1048576;

dev_t DeviceNumber(const std::string& path);

// What the disk service on DBUS_SYSTEM_BUS_ADDRESS says about the device.
bool AskService(const std::string& device, UDisksBlock& block);

// An image holding an MBR with one partition of partitionBytes at 1 MiB, of type 0x07.
void CreatePartitionedImage(const std::string& image, std::uint64_t partitionBytes);

bool IsRemovableMediaFolder(const std::string& path, const std::string& user);

// Unmounts whatever is still mounted from the device when the test ends, so that the loop device
// can go, and removes the folders udisksd made for it.
class ScopedUnmount final {
public:
    explicit ScopedUnmount(std::string device) : m_device(std::move(device)) {}
    ~ScopedUnmount();

private:
    std::string m_device;
};

// The folders udisksd makes for each user's removable media, removed again at the end where the test
// made them.
class ScopedMediaFolders final {
public:
    ScopedMediaFolders();
    ~ScopedMediaFolders();

private:
    std::vector<std::string> m_new;
};

// Waits until udisksd knows the device, with a file system when one is expected.
bool WaitForService(const std::string& device, bool withFileSystem);

class DesktopDiskServicesTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts the services with the rules; false (Why() telling why) where the machine cannot.
    bool StartServices(const std::string& rules);

    // A 64 MiB ext2 volume that udisksd has seen, alone on a loop device or as partition 1 of an MBR
    // disk; mounted at dir/mnt when asked.
    void AttachExt2(bool partitioned, bool mount);
    // A 64 MiB FAT32 volume alone on a loop device that udisksd has seen, marked as a pull leaves
    // it when asked (MakeFatImage).
    void AttachFat(bool marked);

    std::string Device() const { return "/dev/" + volume; }

    TestUser user;
    TempDir dir;
    ScopedMediaFolders mediaFolders;
    std::string image = dir / "stick.img";
    std::string mountPoint = dir / "mnt";
    // Declared in the order they start, so that they end the other way round.
    std::unique_ptr<DesktopDiskServices> services;
    std::unique_ptr<LoopDevice> loop;
    std::string volume;  // kernel name of the volume on the loop device
    std::unique_ptr<ScopedUnmount> unmount;
};
