/*
 * Answers questions about a block device from three sources: sysfs for its place on a disk, ioctls
 * on an open descriptor for its sizes and identity, and libblkid for the partition table.
 * ReadBlockPlacement supplies the disk's name and number, with which OpenBlockNode can then open
 * that disk and prove it is the one meant. Failures come back as false with the reason in errno,
 * except where an empty string or 0 stands for not known.
 */
#include "BlockDeviceFacts.h"

#include <blkid/blkid.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool ReadSysfsNumber(const std::string& path, std::uint64_t& value)
{
    std::ifstream file(path);
    // Streams do not promise an errno, so one is set here for callers that report it.
    if (!(file >> value)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

bool ReadSysfsDevice(const std::string& folder, dev_t& device)
{
    std::ifstream file(folder + "/dev");
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    char colon = 0;
    if (!(file >> majorNumber >> colon >> minorNumber) || colon != ':') {
        errno = ENOENT;
        return false;
    }
    device = makedev(majorNumber, minorNumber);
    return true;
}

std::string BaseName(const std::string& path)
{
    // Without a slash, rfind gives npos, and adding 1 wraps to 0: the whole text is the name.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::string SysfsBlockNode(dev_t device)
{
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string SysfsBlockPlace(dev_t device)
{
    char place[PATH_MAX] = {};
    // readlink writes no terminator, so the length it returns bounds the string.
    const ssize_t length = ::readlink(SysfsBlockNode(device).c_str(), place, sizeof place - 1);
    return length > 0 ? std::string(place, static_cast<size_t>(length)) : std::string();
}

bool IsKernelName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool ReadBlockPlacement(dev_t device, BlockPlacement& placement)
{
    char resolved[PATH_MAX];
    if (!::realpath(SysfsBlockNode(device).c_str(), resolved))
        return false;
    const std::string folder = resolved;
    placement = {};
    std::uint64_t partitionNumber = 0;
    // Only partitions have this file in sysfs; failing to read it is taken to mean a whole disk,
    // which starts at 0.
    if (!ReadSysfsNumber(folder + "/partition", partitionNumber)) {
        placement.diskName = BaseName(folder);
        placement.diskDevice = device;
        return true;
    }
    // A partition's folder lies inside its disk's: from .../block/sdb/sdb1 this leaves
    // .../block/sdb, whose last part is the disk's name.
    const std::string diskFolder = folder.substr(0, folder.rfind('/'));
    placement.isPartition = true;
    placement.partitionNumber = static_cast<unsigned>(partitionNumber);
    placement.diskName = BaseName(diskFolder);
    return ReadSysfsNumber(folder + "/start", placement.start512) && ReadSysfsDevice(diskFolder, placement.diskDevice);
}

bool OpenBlockNode(const std::string& name, dev_t device, int flags, FileDescriptor& fd)
{
    fd.Reset(::open(("/dev/" + name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen())
        return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return false;
    // Checked on the open descriptor, not on the path, so the node cannot change between the check
    // and its use.
    if (!S_ISBLK(st.st_mode) || st.st_rdev != device) {
        // Closed before errno is set, as closing may change errno.
        fd.Reset();
        errno = ENODEV;
        return false;
    }
    return true;
}

bool ProbePartitionTableType(int diskFd, std::string& type)
{
    blkid_probe probe = ::blkid_new_probe();
    if (!probe) {
        errno = ENOMEM;
        return false;
    }
    errno = 0;
    // Offset 0 and size 0 make libblkid look at the whole device.
    int result = ::blkid_probe_set_device(probe, diskFd, 0, 0);
    if (result == 0) {
        ::blkid_probe_enable_superblocks(probe, 0);
        ::blkid_probe_enable_partitions(probe, 1);
        // 0: a table was found, 1: none was; an ambiguous or failed probe is no answer.
        result = ::blkid_do_safeprobe(probe);
    }
    const char* name = nullptr;
    if (result == 0 && ::blkid_probe_lookup_value(probe, "PTTYPE", &name, nullptr) != 0)
        name = nullptr;
    type = name ? name : "";
    // Freeing the probe may change errno, so it is kept across the call; a failure that left none
    // is reported as EIO.
    const int savedErrno = errno != 0 ? errno : EIO;
    ::blkid_free_probe(probe);
    errno = savedErrno;
    return result == 0 || result == 1;
}

bool ReadBlockGeometry(int fd, VolumeGeometry& geometry)
{
    int sectorSize = 0;
    if (::ioctl(fd, BLKSSZGET, &sectorSize) != 0)
        return false;
    geometry.bytesPerSector = static_cast<std::uint32_t>(sectorSize);
    hd_geometry tracks {};
    // Some drivers answer with zeros, which are no more use than a refusal.
    const bool known = ::ioctl(fd, HDIO_GETGEO, &tracks) == 0 && tracks.sectors != 0 && tracks.heads != 0;
    geometry.sectorsPerTrack = known ? tracks.sectors : 63;
    geometry.heads = known ? tracks.heads : 255;
    return true;
}

std::uint64_t DiskSequenceOf(int fd)
{
    std::uint64_t sequence = 0;
    return ::ioctl(fd, BLKGETDISKSEQ, &sequence) == 0 ? sequence : 0;
}

bool IsSameMedium(int fd, std::uint64_t diskSequence)
{
    // A device whose number was 0 at first passes without being asked again.
    if (diskSequence == 0 || DiskSequenceOf(fd) == diskSequence)
        return true;
    errno = ENODEV;
    return false;
}

bool ReadBlockLength(int fd, std::uint64_t& length, std::uint32_t& sectorSize)
{
    int size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &length) != 0 || ::ioctl(fd, BLKSSZGET, &size) != 0)
        return false;
    sectorSize = static_cast<std::uint32_t>(size);
    return true;
}
