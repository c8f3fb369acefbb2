/*
 * Checks, on plain values and without any device, how removable USB volumes are picked and which
 * device events matter to the list. Small builders make the facts about disks and the drives
 * expected from them, and each table row pairs one scene with its result. SelectUsbDrives is
 * compared as a whole list, so both the choice and the order count. The order of kernel names and
 * the mapping from udev actions to events have tables of their own.
 */
#include "DriveMonitor.h"
#include "DriveSelection.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this by argument-dependent lookup, which does not search the unnamed namespace
// below; without it a failing comparison would print raw bytes. The drive's identity is left out
// of the text.
void PrintTo(const RemovableDriveInfo& drive, std::ostream* out)
{
    *out << "{" << drive.name << ", " << drive.devicePath << ", " << drive.totalBytes << "}";
}

namespace {

// Widened before the shift, so that products such as 16 * kGiB are computed in 64 bits.
constexpr uint64_t kGiB = uint64_t {1} << 30;

// The defaults stand for a volume that is not mounted (no file system size) and whose MBR type is
// not named.
VolumeFacts Volume(const std::string& name, uint64_t blockBytes, uint64_t fileSystemBytes = 0, uint8_t mbrType = 0)
{
    return {name, "/dev/" + name, blockBytes, fileSystemBytes, mbrType};
}

struct DiskKind {
    bool removable;
    bool onUsb;
    bool optical;
};
// Each of the other three kinds differs from this one in a single flag, so a row that uses one
// shows that this flag alone keeps the disk off the list.
constexpr DiskKind kUsbStick {true, true, false};
constexpr DiskKind kSlotOffUsb {true, false, false};  // a built-in card reader on PCI or MMC
constexpr DiskKind kFixedUsbDisk {false, true, false};
constexpr DiskKind kUsbOptical {true, true, true};

// A disk with a partition table holding the given partitions.
DiskFacts Partitioned(DiskKind kind, const std::string& name, std::vector<VolumeFacts> partitions)
{
    // The disk itself has 16 GiB and a device node, so when a row with no partitions expects
    // nothing, the partition table is the reason and not an empty medium.
    return {Volume(name, 16 * kGiB), kind.removable, kind.onUsb, kind.optical, true, std::move(partitions)};
}

// A disk whose file system starts at sector 0, as a "superfloppy".
DiskFacts Whole(DiskKind kind, VolumeFacts volume)
{
    return {std::move(volume), kind.removable, kind.onUsb, kind.optical, false, {}};
}

// The identity stays at its default, since these rows are about names, paths and sizes.
RemovableDriveInfo Drive(const std::string& name, uint64_t bytes)
{
    return {name, "/dev/" + name, bytes};
}

struct SelectionCase {
    const char* scene;
    std::vector<DiskFacts> disks;
    std::vector<RemovableDriveInfo> expected;
};

TEST(DriveSelectionTest, OffersVolumesOfRemovableUsbDisksInNameOrder)
{
    // Containers go by type or by size: 0x05, 0x0F and 0x85 are dropped even at 2 GiB, while a
    // volume with no type is dropped at 1024 bytes and kept at 1025. A size of 0 or an empty
    // device path drops a volume too. A file system size wins over the block size, so 4 GiB less
    // 8192 bytes is what the mounted sdb1 reports.
    const SelectionCase cases[] = {
        {"nothing attached", {}, {}},
        {"USB stick with one partition", {Partitioned(kUsbStick, "sdb", {Volume("sdb1", 15 * kGiB)})},
         {Drive("sdb1", 15 * kGiB)}},
        {"USB stick without a partition table is one whole-disk volume",
         {Whole(kUsbStick, Volume("sdb", 8 * kGiB))}, {Drive("sdb", 8 * kGiB)}},
        {"partitions listed even if no table was recognised", {[] {
              DiskFacts disk = Partitioned(kUsbStick, "sdb", {Volume("sdb1", kGiB)});
              // Only the flag is changed: the partition that is there must still be offered, and
              // not the whole disk in its place.
              disk.hasPartitionTable = false;
              return disk;
          }()},
         {Drive("sdb1", kGiB)}},
        {"a partition table without partitions leaves no volume", {Partitioned(kUsbStick, "sdb", {})}, {}},
        {"removable card slot off the USB bus", {Partitioned(kSlotOffUsb, "mmcblk0", {Volume("mmcblk0p1", kGiB)})},
         {}},
        {"fixed disk on USB", {Partitioned(kFixedUsbDisk, "sdb", {Volume("sdb1", kGiB)})}, {}},
        {"optical drive on USB", {Whole(kUsbOptical, Volume("sr0", 700 << 20))}, {}},
        {"mounted volume reports its file system, unmounted one its block size",
         {Partitioned(kUsbStick, "sdb", {Volume("sdb1", 4 * kGiB, 4 * kGiB - 8192), Volume("sdb2", 2 * kGiB)})},
         {Drive("sdb1", 4 * kGiB - 8192), Drive("sdb2", 2 * kGiB)}},
        {"card reader on USB without a card", {Whole(kUsbStick, Volume("sdc", 0))}, {}},
        {"volume without a device node",
         {Partitioned(kUsbStick, "sdb", {{"sdb1", "", kGiB, 0}, Volume("sdb2", kGiB)})}, {Drive("sdb2", kGiB)}},
        {"the container of logical partitions is no volume, the logical partitions are",
         {Partitioned(kUsbStick, "sdb",
                      {Volume("sdb1", 4 * kGiB, 0, 0x0C), Volume("sdb2", 1024, 0, 0x05), Volume("sdb5", 2 * kGiB, 0, 0x0C),
                       Volume("sdb6", kGiB, 0, 0x07)})},
         {Drive("sdb1", 4 * kGiB), Drive("sdb5", 2 * kGiB), Drive("sdb6", kGiB)}},
        {"containers of every extended type, with or without a type udev named",
         {Partitioned(kUsbStick, "sdb",
                      {Volume("sdb1", 1024, 0, 0x0F), Volume("sdb2", 512, 0, 0x85), Volume("sdb3", 1024),
                       Volume("sdb4", 2 * kGiB, 0, 0x05), Volume("sdb5", 1025)})},
         {Drive("sdb5", 1025)}},
        {"two sticks around a fixed disk keep their order",
         {Partitioned(kUsbStick, "sdd", {Volume("sdd1", 2 * kGiB)}),
          Partitioned(kFixedUsbDisk, "sdc", {Volume("sdc1", kGiB)}),
          Partitioned(kUsbStick, "sdb", {Volume("sdb1", 4 * kGiB)})},
         {Drive("sdb1", 4 * kGiB), Drive("sdd1", 2 * kGiB)}},
        {"partitions and disks in kernel order",
         {Partitioned(kUsbStick, "sdaa", {Volume("sdaa1", kGiB)}),
          Partitioned(kUsbStick, "sdb", {Volume("sdb10", kGiB), Volume("sdb2", kGiB), Volume("sdb1", kGiB)}),
          Whole(kUsbStick, Volume("sdc", kGiB))},
         {Drive("sdb1", kGiB), Drive("sdb2", kGiB), Drive("sdb10", kGiB), Drive("sdc", kGiB),
          Drive("sdaa1", kGiB)}},
    };
    for (const SelectionCase& c : cases)
        EXPECT_EQ(SelectUsbDrives(c.disks), c.expected) << c.scene;
}

// Names compare run by run, a shorter run of letters or digits first and equal lengths by their
// bytes. Thus "sdz" precedes "sdaa" and "sdb2" precedes "sdb10", where a plain string comparison
// would say the opposite. In "sdb10" and "sdc1" the letters decide before the digits are reached.
TEST(DriveSelectionTest, KernelNamesOrderByRunLengthThenBytes)
{
    const struct {
        const char* lower;
        const char* higher;
    } cases[] = {
        {"sdb", "sdc"},   {"sdz", "sdaa"},  {"sdaa", "sdab"},  {"sdzz", "sdaaa"},     {"sdb", "sdb1"},
        {"sdb1", "sdb2"}, {"sdb2", "sdb10"}, {"sdb10", "sdc1"}, {"sdc1", "sdaa1"},    {"mmcblk0p2", "mmcblk0p10"},
        {"mmcblk1", "mmcblk10p1"},
    };
    // Both directions are checked, because an order that held either way round could not be sorted
    // by.
    for (const auto& c : cases) {
        EXPECT_TRUE(KernelNameLess(c.lower, c.higher)) << c.lower << " < " << c.higher;
        EXPECT_FALSE(KernelNameLess(c.higher, c.lower)) << c.higher << " < " << c.lower;
    }
    // A name is not less than itself, as a strict order requires.
    EXPECT_FALSE(KernelNameLess("sdb1", "sdb1"));
}

TEST(DriveListEventTest, OnlyUsbDisksComingGoingOrChangingTheirMediumTouchTheList)
{
    using Event = DriveMonitor::Event;
    // An empty event means that nothing is reported. Being on USB is needed in every reported row;
    // the medium flag matters for "change" alone, since "add" and "remove" count without it.
    const struct {
        const char* action;
        bool onUsb;
        bool mediumChanged;
        std::optional<Event> event;
    } cases[] = {
        {"add", true, false, Event::Arrived},
        {"remove", true, false, Event::Removed},
        {"change", true, true, Event::MediumChanged},
        // a device closed after writing (every format ends so), a new partition table read in
        {"change", true, false, std::nullopt},
        {"add", false, false, std::nullopt},    // a loop device, an internal disk
        {"remove", false, false, std::nullopt},
        {"change", false, true, std::nullopt},  // a built-in card slot
        {"bind", true, false, std::nullopt},
        {"move", true, false, std::nullopt},
    };
    // DriveListEvent is called without a monitor object, so no connection to udev is needed here.
    for (const auto& c : cases) {
        EXPECT_EQ(DriveMonitor::DriveListEvent(c.action, c.onUsb, c.mediumChanged), c.event)
            << c.action << " usb " << c.onUsb << " medium " << c.mediumChanged;
    }
}

}  // namespace
