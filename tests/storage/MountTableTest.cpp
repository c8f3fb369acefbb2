/*
 * Feeds a fixed mountinfo text to MountPointsOf and MountsOf, and checks which lines each picks
 * for a device number and how it splits them into fields. Because the text is passed in as a
 * string, the results do not depend on what the machine running the tests has mounted.
 */
#include "MountTable.h"

#include "MountEntryPrinter.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

namespace {

// Shaped like /proc/self/mountinfo on a desktop with a stick mounted twice.
constexpr const char* kMountinfo =
    "22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "28 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw,errors=remount-ro\n"
    "40 22 8:17 / /media/user/MY\\040STICK rw,nosuid shared:20 - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 22 8:17 /maps /srv/maps rw shared:20 - vfat /dev/sdb1 rw\n"
    "42 22 8:18 / /media/other rw - vfat /dev/sdb2 rw\n"
    "43 40 8:17 / /media/user/MY\\040STICK/back\\134slash\\011tab rw - vfat /dev/sdb1 rw\n"
    "44 22 8:1 / /boot rw - ext4 /dev/sda1 rw\n"
    "45 22 8:19 /\n"
    "47 22 8:48 / /media/two\\040opt rw,noexec shared:5 master:2 - ext2 /dev/sdd rw,errors=remount-ro\n"
    "\n"
    "46 22 8:32 / /mnt/plain rw - vfat /dev/sdc rw"; // last line without a line feed

// The kernel writes a space, tab or backslash in a path as a backslash and three octal digits, so
// \040 has to come back as a space and \134 as a backslash.
TEST(MountPointsOfTest, FindsEveryMountOfTheDeviceWithEscapesDecoded)
{
    // Vectors compare element by element, so the mount points must also come in the order of their
    // lines.
    const struct {
        dev_t device;
        std::vector<std::string> mountPoints;
    } cases[] = {
        {makedev(8, 17), {"/media/user/MY STICK", "/srv/maps", "/media/user/MY STICK/back\\slash\ttab"}},
        {makedev(8, 18), {"/media/other"}},
        // 8:1 must not match 8:17 or 8:18 by prefix.
        {makedev(8, 1), {"/boot"}},
        {makedev(8, 32), {"/mnt/plain"}},
        {makedev(0, 21), {"/proc"}},
        {makedev(8, 19), {}}, // a cut-off line names no mount point
        {makedev(8, 33), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MountPointsOf(kMountinfo, c.device), c.mountPoints) << major(c.device) << ":" << minor(c.device);
    EXPECT_TRUE(MountPointsOf("", makedev(8, 17)).empty());
}

// The number of optional fields such as shared:20 varies from none upwards, so the type and the
// last options can only be located from the lone hyphen, not by a fixed column.
TEST(MountsOfTest, ReadsTheOptionsAndTypeOfEachMount)
{
    // The second entry has root /maps: it mounts a folder of the stick, not its top.
    const std::vector<MountEntry> stick = {
        {"/", "/media/user/MY STICK", "rw,nosuid", "vfat", "rw,fmask=0022"},
        {"/maps", "/srv/maps", "rw", "vfat", "rw"},
        {"/", "/media/user/MY STICK/back\\slash\ttab", "rw", "vfat", "rw"},
    };
    EXPECT_EQ(MountsOf(kMountinfo, makedev(8, 17)), stick);
    // Several optional fields before the separator.
    EXPECT_EQ(MountsOf(kMountinfo, makedev(8, 48)),
              (std::vector<MountEntry> {{"/", "/media/two opt", "rw,noexec", "ext2", "rw,errors=remount-ro"}}));
    // The line for 8:19 stops after its root, so it must yield no entry at all instead of one with
    // empty fields.
    EXPECT_TRUE(MountsOf(kMountinfo, makedev(8, 19)).empty());
}

}  // namespace
