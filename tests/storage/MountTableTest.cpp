#include "MountTable.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

namespace {

constexpr const char* kMountinfo =
    "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "40 22 8:17 / /media/user/MY\\040STICK rw,nosuid shared:20 - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 22 8:17 /maps /srv/maps rw shared:20 - vfat /dev/sdb1 rw\n"
    "42 22 8:18 / /media/other rw - vfat /dev/sdb2 rw\n"
    "43 40 8:17 / /media/user/MY\\040STICK/back\\134slash\\011tab rw - vfat /dev/sdb1 rw\n"
    "44 22 8:1 / /boot rw - ext4 /dev/sda1 rw\n";

struct MountCase {
    dev_t device;
    std::vector<std::string> mountPoints;
};

TEST(MountPointsOfTest, FindsEveryMountOfTheDeviceWithEscapesDecoded)
{
    const MountCase cases[] = {
        {makedev(8, 17), {"/media/user/MY STICK", "/srv/maps", "/media/user/MY STICK/back\\slash\ttab"}},
        {makedev(8, 18), {"/media/other"}},
        // 8:1 must not match 8:17 or 8:18 by prefix.
        {makedev(8, 1), {"/boot"}},
        {makedev(8, 33), {}},
    };
    for (const MountCase& c : cases)
        EXPECT_EQ(MountPointsOf(kMountinfo, c.device), c.mountPoints) << major(c.device) << ":" << minor(c.device);
}

}  // namespace
