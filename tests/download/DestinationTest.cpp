#include "Destination.h"
#include "TempDir.h"
#include "TestSticks.h"
#include "TransferFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

TEST(DestinationTest, EveryErrnoOfTheStickHasItsCause)
{
    const struct {
        int error;
        LocalFailure failure;
    } cases[] = {
        {ENOSPC, LocalFailure::NoRoom},     {EDQUOT, LocalFailure::NoRoom},       {EFBIG, LocalFailure::TooLarge},
        {EROFS, LocalFailure::CannotWrite}, {EACCES, LocalFailure::CannotWrite}, {EPERM, LocalFailure::CannotWrite},
        {ENOENT, LocalFailure::Gone},       {ENOTDIR, LocalFailure::Gone},
        // A stick that is still there but fails is not one that was pulled.
        {EIO, LocalFailure::Damaged},       {ENODEV, LocalFailure::Damaged},      {ENXIO, LocalFailure::Damaged},
        {ENOTCONN, LocalFailure::Damaged},  {ESTALE, LocalFailure::Damaged},
        // Anything else holds the download rather than failing the same way again and again.
        {EINVAL, LocalFailure::CannotWrite}, {ENAMETOOLONG, LocalFailure::CannotWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(LocalFailureOf(c.error), c.failure);
    }
}

// The mount point of a pulled stick stays behind as an empty folder of the file system below,
// often writable: it must not pass for the stick.
TEST(DestinationTest, APulledStickIsUsableAgainOnlyOnceAStickIsMountedThere)
{
    if (const std::string why = TmpfsStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    TmpfsStick stick(1u << 20);
    ASSERT_EQ(stick.Problem(), "");
    std::filesystem::create_directory(stick.Path() + "/maps");
    const Destination root(stick.Path() + "/");
    const Destination below(stick.Path() + "/maps/");
    EXPECT_TRUE(root.Usable());
    EXPECT_TRUE(below.Usable());

    ASSERT_TRUE(stick.Pull());
    EXPECT_TRUE(std::filesystem::is_directory(stick.Path()));
    EXPECT_FALSE(root.Usable());
    EXPECT_FALSE(below.Usable());

    ASSERT_TRUE(stick.PutIn());
    EXPECT_TRUE(root.Usable());
    EXPECT_FALSE(below.Usable()) << "the new stick has no folder maps yet";
    std::filesystem::create_directory(stick.Path() + "/maps");
    EXPECT_TRUE(below.Usable());
}

TEST(DestinationTest, AFolderOnTheRootFileSystemIsUsableWhileItIsThere)
{
    TempDir dir;
    const Destination destination(dir.Path() + "/");
    EXPECT_TRUE(destination.Usable());
    std::filesystem::remove_all(dir.Path());
    EXPECT_FALSE(destination.Usable());
}

// A manifest of one folder "NAVI" and one file "NAVI\\MAP.DAT" of size bytes.
UpdateInfo OneFile(uint32_t size)
{
    UpdateInfo info;
    info.list = std::make_unique<ManifestEntry[]>(2);
    info.list[0].isFolder = 1;
    std::snprintf(info.list[0].path, ManifestEntry::kPathSize, "NAVI");
    std::snprintf(info.list[1].path, ManifestEntry::kPathSize, "NAVI\\MAP.DAT");
    info.list[1].size = static_cast<int32_t>(size);
    info.FileCount = 2;
    info.TotalSize = size;
    return info;
}

TEST(DestinationTest, SettlingNeedsEveryFileWithItsSize)
{
    TempDir dest;
    std::filesystem::create_directory(dest / "NAVI");
    const UpdateInfo info = OneFile(3);
    EXPECT_EQ(SettleDestination(dest.Path() + "/", info), ENOENT) << "missing";
    WriteFile(dest / "NAVI/MAP.DAT", "ab");
    EXPECT_EQ(SettleDestination(dest.Path() + "/", info), ENOENT) << "short";
    WriteFile(dest / "NAVI/MAP.DAT", "abc");
    EXPECT_EQ(SettleDestination(dest.Path() + "/", info), 0);
    EXPECT_EQ(SettleDestination(dest / "gone/", info), ENOENT);
}

// A stick that takes the writes into memory and fails when they are written out: syncfs reports
// it, and the download is not complete.
TEST(DestinationTest, SettlingFailsWhenTheFlushToTheStickFails)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    FaultyStick stick({.writebackCache = true});
    ASSERT_EQ(stick.Problem(), "");
    std::filesystem::create_directory(stick.Path() + "/NAVI");
    // The write itself only reaches the kernel's cache and succeeds; handing it to the stick fails,
    // whether the kernel does that at once or when asked to. Kept open: closing would report it.
    ASSERT_TRUE(stick.Set("eio-on-write"));
    const int fd = ::open((stick.Path() + "/NAVI/MAP.DAT").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    // The kernel hands cached writes over in the background and may call its write-out done
    // before the stick has answered; once the stick has refused, the flush must report it.
    ASSERT_EQ(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE), 0);
    for (int tries = 0; tries < 1000 && stick.FailedWrites() < 1; ++tries)
        ::usleep(10000);
    ASSERT_GE(stick.FailedWrites(), 1);
    EXPECT_NE(SettleDestination(stick.Path() + "/", OneFile(3)), 0);
    ::close(fd);
}

}  // namespace
