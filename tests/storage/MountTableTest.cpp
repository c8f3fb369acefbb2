#include "MountTable.h"

#include <gtest/gtest.h>

namespace {

// Shaped like /proc/self/mountinfo on a desktop with a stick mounted twice.
constexpr const char* kMountInfo =
    "22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "28 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw,errors=remount-ro\n"
    "412 30 8:17 / /media/kim/MAP\\040STICK rw,nosuid,nodev,relatime shared:230 - vfat /dev/sdb1 rw\n"
    "415 28 8:17 / /mnt/second rw,relatime shared:230 - vfat /dev/sdb1 rw\n"
    "97 28 8:1 / /boot/efi rw,relatime shared:45 - vfat /dev/sda1 rw,fmask=0077\n"
    "420 28 8:18 / /mnt/tab\\011and\\134back\\012line rw - vfat /dev/sdb2 rw\n"
    "421 28 8:32 / /mnt/plain rw - vfat /dev/sdc rw";  // last line without a line feed

TEST(MountTableTest, FindsFirstMountPointOfDeviceNumber)
{
    const struct {
        unsigned major;
        unsigned minor;
        const char* expected;
    } cases[] = {
        {8, 17, "/media/kim/MAP STICK"},  // the first of two mounts, blank decoded
        {8, 1, "/boot/efi"},             // not confused with 8:17
        {8, 18, "/mnt/tab\tand\\back\nline"},
        {8, 32, "/mnt/plain"},
        {8, 33, ""},  // not mounted
        {0, 21, "/proc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindMountPoint(kMountInfo, c.major, c.minor), c.expected) << c.major << ":" << c.minor;
}

TEST(MountTableTest, ShortOrEmptyTextFindsNothing)
{
    EXPECT_EQ(FindMountPoint("", 8, 17), "");
    EXPECT_EQ(FindMountPoint("\n\n", 8, 17), "");
    EXPECT_EQ(FindMountPoint("412 30 8:17 /\n", 8, 17), "");
}

}  // namespace
