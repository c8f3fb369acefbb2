#include "DriveEnumeration.h"
#include "DriveMonitor.h"
#include "StickEject.h"

#include "TempDir.h"

#include <umockdev.h>

#include <gtest/gtest.h>

#include <ostream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <utility>
#include <vector>

void PrintTo(const RemovableDriveInfo& drive, std::ostream* out)
{
    *out << "{" << drive.name << ", " << drive.devicePath << ", " << drive.totalBytes << ", "
         << major(drive.identity.device) << ":" << minor(drive.identity.device) << " #" << drive.identity.diskSequence
         << " " << drive.identity.serial << "}";
}

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr uint64_t kStickSectors = 31129600; // a 15,938,355,200-byte stick

// A fake /sys, /dev and /proc/self/mountinfo that libudev reads through umockdev's preload library.
class Testbed final {
public:
    Testbed()
        : m_testbed(umockdev_testbed_new())
    {
        // Without a mount table of its own the test would read the machine's, whose device numbers
        // may match the fake ones.
        SetMountTable("");
    }
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;
    ~Testbed() { g_object_unref(m_testbed); }

    std::string Add(const char* subsystem, const char* name, const std::string& parent, const Pairs& attributes,
        const Pairs& properties)
    {
        std::vector<char*> attributeList = Flatten(attributes);
        std::vector<char*> propertyList = Flatten(properties);
        gchar* path = umockdev_testbed_add_devicev(m_testbed, subsystem, name,
            parent.empty() ? nullptr : parent.c_str(), attributeList.data(), propertyList.data());
        std::string result = path ? path : "";
        g_free(path);
        return result;
    }

    // A block device as udev shows it; sectors counts 512-byte units as sysfs does.
    std::string AddBlock(const std::string& parent, const char* name, const char* type, unsigned major,
        unsigned minor, uint64_t sectors, Pairs attributes = {}, Pairs properties = {})
    {
        const std::string number = std::to_string(major) + ":" + std::to_string(minor);
        attributes.insert(attributes.end(), {{"size", std::to_string(sectors)}, {"dev", number}});
        properties.insert(properties.end(), {{"DEVTYPE", type}, {"DEVNAME", std::string("/dev/") + name},
            {"MAJOR", std::to_string(major)}, {"MINOR", std::to_string(minor)}});
        return Add("block", name, parent, attributes, properties);
    }

    // A USB mass-storage device below its bus's root hub, down to the SCSI device that is its
    // disk's parent.
    std::string AddUsbStorage(const char* usbName, const char* scsiName)
    {
        if (m_hub.empty())
            m_hub = Add("usb", "usb1", "", {{"idVendor", "1d6b"}}, {{"DEVTYPE", "usb_device"}});
        const std::string usb = Add("usb", usbName, m_hub, {{"idVendor", "0781"}}, {{"DEVTYPE", "usb_device"}});
        return Add("scsi", scsiName, usb, {}, {{"DEVTYPE", "scsi_device"}});
    }

    // A USB stick holding an MBR with one partition, the kernel's disk number 7: the sysfs path of the
    // disk and of the partition.
    std::pair<std::string, std::string> AddUsbStick()
    {
        const std::string disk = AddBlock(AddUsbStorage("1-1", "6:0:0:0"), "sdb", "disk", 8, 16, kStickSectors,
            {{"removable", "1"}, {"diskseq", "7"}}, {{"ID_PART_TABLE_TYPE", "dos"}});
        const std::string partition = AddBlock(disk, "sdb1", "partition", 8, 17, kStickSectors - 2048,
            {{"partition", "1"}});
        return {disk, partition};
    }

    void Uevent(const std::string& path, const char* action)
    {
        umockdev_testbed_uevent(m_testbed, path.c_str(), action);
    }
    void Remove(const std::string& path) { umockdev_testbed_remove_device(m_testbed, path.c_str()); }
    void SetProperty(const std::string& path, const char* name, const char* value)
    {
        umockdev_testbed_set_property(m_testbed, path.c_str(), name, value);
    }

    // The link /sys/dev/block/MAJ:MIN to the device at path, which the kernel makes and umockdev
    // leaves out.
    void LinkDeviceNumber(const std::string& path, unsigned major, unsigned minor)
    {
        const std::string block = Root() + "/sys/dev/block";
        ::mkdir((Root() + "/sys/dev").c_str(), 0755);
        ::mkdir(block.c_str(), 0755);
        const std::string target = "../.." + path.substr(std::string("/sys").size());
        ASSERT_EQ(::symlink(target.c_str(), (block + "/" + std::to_string(major) + ":" + std::to_string(minor)).c_str()), 0);
    }

    void SetMountTable(const std::string& text)
    {
        const std::string proc = Root() + "/proc";
        ::mkdir(proc.c_str(), 0755);
        ::mkdir((proc + "/self").c_str(), 0755);
        WriteFile(proc + "/self/mountinfo", text);
    }

private:
    std::string Root() const
    {
        gchar* root = umockdev_testbed_get_root_dir(m_testbed);
        std::string path = root;
        g_free(root);
        return path;
    }

    // umockdev reads the list without changing it.
    static std::vector<char*> Flatten(const Pairs& pairs)
    {
        std::vector<char*> list;
        for (const auto& [key, value] : pairs) {
            list.push_back(const_cast<char*>(key.c_str()));
            list.push_back(const_cast<char*>(value.c_str()));
        }
        list.push_back(nullptr);
        return list;
    }

    UMockdevTestbed* m_testbed;
    std::string m_hub; // the bus's root hub, once a device is on it
};

RemovableDriveInfo Drive(const std::string& name, uint64_t sectors, unsigned major, unsigned minor,
    uint64_t diskSequence = 0, const std::string& serial = "")
{
    return {name, "/dev/" + name, sectors * 512, {makedev(major, minor), diskSequence, serial}};
}

TEST(DriveEnumerationTest, ListsVolumesOfRemovableUsbDisksOnly)
{
    Testbed bed;
    bed.AddUsbStick();
    // A stick formatted without a partition table, on a kernel that counts no disk sequence numbers.
    bed.AddBlock(bed.AddUsbStorage("1-2", "7:0:0:0"), "sdc", "disk", 8, 32, 7864320, {{"removable", "1"}},
        {{"ID_FS_TYPE", "vfat"}, {"ID_SERIAL", "SanDisk_Cruzer_4C530001"}});
    // A stick whose partition table holds no partition.
    bed.AddBlock(bed.AddUsbStorage("1-6", "11:0:0:0"), "sdg", "disk", 8, 96, 7864320, {{"removable", "1"}},
        {{"ID_PART_TABLE_TYPE", "gpt"}});
    // A stick of 4096-byte sectors with logical partitions, whose container is a node of 4 KiB.
    const std::string logical = bed.AddBlock(bed.AddUsbStorage("1-7", "12:0:0:0"), "sdh", "disk", 8, 112, 7864320,
        {{"removable", "1"}}, {{"ID_PART_TABLE_TYPE", "dos"}});
    const Pairs dosFat32 {{"ID_PART_ENTRY_SCHEME", "dos"}, {"ID_PART_ENTRY_TYPE", "0xc"}};
    bed.AddBlock(logical, "sdh1", "partition", 8, 113, 2097152, {{"partition", "1"}}, dosFat32);
    bed.AddBlock(logical, "sdh2", "partition", 8, 114, 8, {{"partition", "2"}},
        {{"ID_PART_ENTRY_SCHEME", "dos"}, {"ID_PART_ENTRY_TYPE", "0x5"}});
    bed.AddBlock(logical, "sdh5", "partition", 8, 117, 4194304, {{"partition", "5"}}, dosFat32);
    // The built-in SATA disk.
    const std::string pci = bed.Add("pci", "0000:00:17.0", "", {{"vendor", "0x8086"}}, {});
    const std::string sata = bed.AddBlock(bed.Add("scsi", "0:0:0:0", pci, {}, {{"DEVTYPE", "scsi_device"}}), "sda",
        "disk", 8, 0, 500118192, {{"removable", "0"}}, {{"ID_PART_TABLE_TYPE", "gpt"}});
    bed.AddBlock(sata, "sda1", "partition", 8, 1, 1048576, {{"partition", "1"}});
    // A cartridge drive on the same SATA controller, removable but not on USB.
    bed.AddBlock(bed.Add("scsi", "1:0:0:0", pci, {}, {{"DEVTYPE", "scsi_device"}}), "sdf", "disk", 8, 80, 976773168,
        {{"removable", "1"}}, {{"ID_FS_TYPE", "vfat"}});
    // A USB hard disk that says it is fixed.
    const std::string fixed = bed.AddBlock(bed.AddUsbStorage("1-3", "8:0:0:0"), "sdd", "disk", 8, 48, 1953525168,
        {{"removable", "0"}}, {{"ID_PART_TABLE_TYPE", "dos"}});
    bed.AddBlock(fixed, "sdd1", "partition", 8, 49, 1953523120, {{"partition", "1"}});
    // The laptop's SD slot, removable but on the MMC bus behind PCI.
    const std::string reader = bed.Add("pci", "0000:02:00.0", "", {{"vendor", "0x10ec"}}, {});
    const std::string card = bed.AddBlock(bed.Add("mmc", "mmc0:0001", reader, {}, {}), "mmcblk0", "disk", 179, 0,
        62333952, {{"removable", "1"}}, {{"ID_PART_TABLE_TYPE", "dos"}});
    bed.AddBlock(card, "mmcblk0p1", "partition", 179, 1, 62331904, {{"partition", "1"}});
    // A USB DVD writer.
    bed.AddBlock(bed.AddUsbStorage("1-4", "9:0:0:0"), "sr0", "disk", 11, 0, 2097152, {{"removable", "1"}});
    // A USB card reader without a card.
    bed.AddBlock(bed.AddUsbStorage("1-5", "10:0:0:0"), "sde", "disk", 8, 64, 0, {{"removable", "1"}});

    // A partition is known by its disk's sequence number; the serial stands in only without one.
    const std::vector<RemovableDriveInfo> expected {Drive("sdb1", kStickSectors - 2048, 8, 17, 7),
        Drive("sdc", 7864320, 8, 32, 0, "SanDisk_Cruzer_4C530001"), Drive("sdh1", 2097152, 8, 113),
        Drive("sdh5", 4194304, 8, 117)};
    EXPECT_EQ(EnumerateUsbDrives(), expected);
    EXPECT_EQ(EnumerateUsbDrives(), expected) << "a second call sees the same drives";
}

TEST(DriveEnumerationTest, MountedVolumeReportsItsFileSystemSize)
{
    TempDir dir;
    const std::string mountPoint = dir / "MAP STICK";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(mountPoint.c_str(), &fs), 0);

    Testbed bed;
    bed.AddUsbStick();
    bed.SetMountTable("97 28 8:1 / /boot/efi rw,relatime shared:45 - vfat /dev/sda1 rw\n"
                      "412 30 8:17 / "
        + dir / "MAP\\040STICK" + " rw,nosuid,relatime shared:230 - vfat /dev/sdb1 rw\n");

    const std::vector<RemovableDriveInfo> drives = EnumerateUsbDrives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].name, "sdb1");
    EXPECT_EQ(drives[0].totalBytes, static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize);
}

struct RecordedEvent {
    DriveMonitor::Event event;
    std::string name;
    bool operator==(const RecordedEvent&) const = default;
};

void PrintTo(const RecordedEvent& e, std::ostream* out)
{
    *out << static_cast<int>(e.event) << " " << e.name;
}

class RecordingListener final : public DriveMonitor::Listener {
public:
    void OnVolumeEvent(DriveMonitor::Event event, const std::string& name) override { events.push_back({event, name}); }
    std::vector<RecordedEvent> events;
};

class DriveMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(monitor.Start(), 0);
        ASSERT_GE(monitor.FileDescriptor(), 0);
    }

    // Everything the monitor reports until it has reported count events; an event that never comes
    // ends the wait after a generous grace so that a fault fails instead of hanging.
    std::vector<RecordedEvent> Collect(size_t count)
    {
        pollfd waiting {monitor.FileDescriptor(), POLLIN, 0};
        while (listener.events.size() < count && ::poll(&waiting, 1, 10000) > 0)
            monitor.DispatchPending();
        monitor.DispatchPending();
        return std::exchange(listener.events, {});
    }

    Testbed bed;
    RecordingListener listener;
    DriveMonitor monitor {listener};
};

TEST_F(DriveMonitorTest, StickArrivesChangesItsMediumAndGoes)
{
    using Event = DriveMonitor::Event;
    EXPECT_EQ(EnumerateUsbDrives(), std::vector<RemovableDriveInfo> {});

    const auto [disk, partition] = bed.AddUsbStick();
    // The USB and SCSI devices above the disk are not block devices and stay unreported.
    EXPECT_EQ(Collect(2), (std::vector<RecordedEvent> {{Event::Arrived, "sdb"}, {Event::Arrived, "sdb1"}}));
    EXPECT_EQ(EnumerateUsbDrives(), std::vector<RemovableDriveInfo> {Drive("sdb1", kStickSectors - 2048, 8, 17, 7)});

    // Closing the stick after writing it brings a "change" that means nothing for the list, as do
    // the events of a disk that is not on USB; the next report is the change of medium.
    bed.Uevent(disk, "change");
    const std::string internal = bed.AddBlock("", "vdb", "disk", 254, 16, 2097152);
    bed.Uevent(internal, "change");
    bed.SetProperty(disk, "DISK_MEDIA_CHANGE", "1");
    bed.Uevent(disk, "change");
    EXPECT_EQ(Collect(1), (std::vector<RecordedEvent> {{Event::MediumChanged, "sdb"}}));

    bed.Uevent(partition, "remove");
    bed.Uevent(disk, "remove");
    bed.Remove(disk);
    EXPECT_EQ(Collect(2), (std::vector<RecordedEvent> {{Event::Removed, "sdb1"}, {Event::Removed, "sdb"}}));
    EXPECT_EQ(EnumerateUsbDrives(), std::vector<RemovableDriveInfo> {});
}

// Without the disk service nothing can be unmounted the desktop's way: a folder on a USB stick is
// left to the owner, who is told to eject it, and a folder elsewhere is left alone.
TEST(StickEjectWithoutServiceTest, OnlyAFolderOnAUsbStickIsToldAsNotEjected)
{
    const TempDir folder;
    struct stat st {};
    ASSERT_EQ(::stat(folder.Path().c_str(), &st), 0);
    const ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder / "no-bus");
    for (const bool onStick : {true, false}) {
        SCOPED_TRACE(onStick ? "the folder's file system is the stick's" : "the stick holds another");
        Testbed testbed;
        const std::string disk = testbed.AddBlock(testbed.AddUsbStorage("1-1", "6:0:0:0"), "sdb", "disk", 8, 16,
                                                  kStickSectors, {{"removable", "1"}}, {{"ID_PART_TABLE_TYPE", "dos"}});
        const dev_t volume = onStick ? st.st_dev : makedev(8, 17);
        const std::string partition = testbed.AddBlock(disk, "sdb1", "partition", major(volume), minor(volume),
                                                       kStickSectors - 2048, {{"partition", "1"}});
        ASSERT_NO_FATAL_FAILURE(testbed.LinkDeviceNumber(partition, major(volume), minor(volume)));

        StickEject stick(folder.Path());
        EXPECT_FALSE(stick.Found());
        const StickEject::Result result = stick.Eject();
        EXPECT_EQ(result.outcome, onStick ? StickEject::Outcome::Failed : StickEject::Outcome::NotRemovable);
        EXPECT_EQ(result.note.rfind("the disk service is not there: ", 0) == 0, onStick) << result.note;
    }
}

}  // namespace
