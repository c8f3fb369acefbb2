/*
 * Prepares block devices for tests that run beside the desktop's disk services, and clears away
 * what those leave behind. StartServices has to come before an attach method, because attaching
 * lets the services settle and then waits until they report the file system. ScopedUnmount and
 * ScopedMediaFolders undo mounts and folders in their destructors. The attach methods use fatal
 * assertions, which end the method but not its caller, so the caller has to check for failure
 * itself.
 */
#include "DiskServicesFixture.h"

#include "EjectableStick.h"
#include "ExternalTool.h"
#include "ImageFile.h"
#include "MountTable.h"

#include <chrono>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

dev_t DeviceNumber(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_rdev : 0;
}

bool AskService(const std::string& device, UDisksBlock& block)
{
    // Connects anew for each question, so polling can also outlast a service that is not up yet.
    UDisksClient service;
    return service.Connect() && service.FindBlock(DeviceNumber(device), block);
}

void CreatePartitionedImage(const std::string& image, std::uint64_t partitionBytes)
{
    // The partition starts at sector 2048, which is 1 MiB at 512 bytes; 64 MiB after it give
    // size=131072. partitionBytes should be a multiple of 512, as the division drops the rest.
    CreateSparseImage(image, kMiB + partitionBytes);
    const std::string layout = "label: dos\nstart=2048, size=" + std::to_string(partitionBytes / 512) + ", type=7\n";
    const ToolRun sfdisk = RunTool({"sfdisk", "-q", image}, layout);
    ASSERT_EQ(sfdisk.exitCode, 0) << sfdisk.output;
}

bool IsRemovableMediaFolder(const std::string& path, const std::string& user)
{
    // rfind at position 0 tests for a prefix. The closing slash keeps out users whose names merely
    // begin the same.
    return path.rfind("/media/" + user + "/", 0) == 0 || path.rfind("/run/media/" + user + "/", 0) == 0;
}

ScopedUnmount::~ScopedUnmount()
{
    // The mounts are looked up at this moment, so those a disk service made during the test are
    // found too.
    for (const std::string& mountPoint : MountPointsOf(ReadMountTable(), DeviceNumber(m_device))) {
        ::umount2(mountPoint.c_str(), MNT_DETACH);
        if (IsRemovableMediaFolder(mountPoint, TestUser::kName) || IsRemovableMediaFolder(mountPoint, "root"))
            ::rmdir(mountPoint.c_str());
    }
}

ScopedMediaFolders::ScopedMediaFolders()
{
    // Notes the folders missing now; the destructor leaves those that already exist alone.
    for (const char* user : {TestUser::kName, "root"}) {
        for (const std::string parent : {"/media/", "/run/media/"}) {
            if (::access((parent + user).c_str(), F_OK) != 0)
                m_new.push_back(parent + user);
        }
    }
}

ScopedMediaFolders::~ScopedMediaFolders()
{
    for (const std::string& folder : m_new)
        ::rmdir(folder.c_str());
}

bool WaitForService(const std::string& device, bool withFileSystem)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    UDisksBlock block;
    while (!AskService(device, block) || (withFileSystem && !block.hasFileSystem)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

void DesktopDiskServicesTest::SetUp()
{
    if (!user.Ready())
        GTEST_SKIP() << user.Why();
    if (::access("/dev/loop-control", F_OK) != 0)
        GTEST_SKIP() << "this machine has no /dev/loop-control";
}

bool DesktopDiskServicesTest::StartServices(const std::string& rules)
{
    services = std::make_unique<DesktopDiskServices>(rules);
    return services->Running();
}

void DesktopDiskServicesTest::AttachExt2(bool partitioned, bool mount)
{
    if (partitioned) {
        ASSERT_NO_FATAL_FAILURE(CreatePartitionedImage(image, 64 * kMiB));
    } else {
        CreateSparseImage(image, 64 * kMiB);
    }
    loop = std::make_unique<LoopDevice>(image, partitioned ? std::vector<std::string> {"--partscan"}
                                                           : std::vector<std::string> {});
    ASSERT_FALSE(loop->Name().empty()) << loop->Why();
    // The whole disk at first; ShowPartition replaces it with the partition.
    volume = loop->Name();
    if (partitioned) {
        ASSERT_TRUE(loop->ShowPartition(1, volume));
        // udev probes a partition that has just appeared, and mkfs refuses a device held meanwhile.
        services->Settle(Device());
    }
    ASSERT_TRUE(MakeQuietExt2(Device()));
    // Set up before the mount, so that the volume is unmounted even if a later assertion fails.
    unmount = std::make_unique<ScopedUnmount>(Device());
    ::mkdir(mountPoint.c_str(), 0755);
    if (mount) {
        ASSERT_EQ(::mount(Device().c_str(), mountPoint.c_str(), "ext2", 0, nullptr), 0);
    }
    services->Settle(Device());
    ASSERT_TRUE(WaitForService(Device(), true)) << services->Logs();
}

void DesktopDiskServicesTest::AttachFat(bool marked)
{
    MakeFatImage(image, marked);
    loop = std::make_unique<LoopDevice>(image);
    ASSERT_FALSE(loop->Name().empty()) << loop->Why();
    volume = loop->Name();
    services->Settle(Device());
    ASSERT_TRUE(WaitForService(Device(), true)) << services->Logs();
}
