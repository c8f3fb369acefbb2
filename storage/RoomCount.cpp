#include "RoomCount.h"

#include "Fat32Sectors.h"
#include "FatFileSystem.h"
#include "Files.h"

#include <algorithm>
#include <dirent.h>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

constexpr uint32_t kSectorBytes = 512;
constexpr uint64_t kLongNameCharacters = 13;
// "." and ".." of a subfolder; in the root folder that room holds the volume label, where it has one.
constexpr uint64_t kDotEntries = 2;

bool ShortNameCharacter(char c)
{
    constexpr std::string_view kMarks = "!#$%&'()-@^_`{}~";
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kMarks.find(c) != std::string_view::npos;
}

// A name that vfat keeps in its short entry alone: up to eight characters, a dot and up to three,
// every one a capital letter, a digit or a mark that short names allow.
bool UpperShortName(std::string_view name)
{
    const size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    const bool dotted = dot != std::string_view::npos;
    if (base.empty() || base.size() > 8 || extension.size() > 3 || (dotted && extension.empty()))
        return false;
    return std::all_of(base.begin(), base.end(), ShortNameCharacter)
           && std::all_of(extension.begin(), extension.end(), ShortNameCharacter);
}

// UTF-16 code units of a UTF-8 name: one for each character, two for one beyond the BMP.
uint64_t Utf16Units(std::string_view name)
{
    uint64_t units = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

uint64_t UnitsOf(uint64_t bytes, uint64_t unit)
{
    return bytes / unit + (bytes % unit != 0 ? 1 : 0);
}

std::string_view NameOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// One folder of the set: the entries of the names the set puts in it, and whether it is there.
struct FolderTally {
    bool present = false;
    uint64_t entries = kDotEntries;
    uint64_t newEntries = 0; // those of names that are not there yet
};

// The walk over a set's items, into a destination folder on disk or, without one, into a file
// system that holds nothing of the set yet.
class RoomWalk final {
public:
    RoomWalk(const AllocationFacts& facts, const std::string* destination)
        : m_unit(std::max<uint64_t>(facts.unitBytes, 1)), m_fat(facts.fat), m_destination(destination)
    {
        Folder("");
    }

    void Add(const RoomItem& item)
    {
        if (item.folder) {
            Folder(item.path);
            return;
        }
        struct stat found {};
        const bool present = m_destination && ::lstat(OnDisk(item.path).c_str(), &found) == 0;
        const uint64_t units = UnitsOf(item.size, m_unit);
        const uint64_t presentUnits =
            present && S_ISREG(found.st_mode) ? UnitsOf(static_cast<uint64_t>(found.st_size), m_unit) : 0;
        m_fileUnits += units - std::min(units, presentUnits);
        m_itemBytes += item.size;
        NoteName(item.path, present);
    }

    uint64_t Bytes(uint64_t statedBytes) const
    {
        uint64_t units = m_fileUnits + (statedBytes > m_itemBytes ? UnitsOf(statedBytes - m_itemBytes, m_unit) : 0);
        for (const auto& [path, folder] : m_folders)
            units += FolderUnits(folder);
        return units * m_unit;
    }

    const std::map<std::string, FolderTally>& Folders() const { return m_folders; }

private:
    std::string OnDisk(const std::string& relative) const
    {
        return relative.empty() ? *m_destination : *m_destination + "/" + relative;
    }

    FolderTally& Folder(const std::string& path)
    {
        if (const auto known = m_folders.find(path); known != m_folders.end())
            return known->second;
        FolderTally& folder = m_folders[path];
        struct stat found {};
        folder.present = m_destination && ::stat(OnDisk(path).c_str(), &found) == 0 && S_ISDIR(found.st_mode);
        if (!path.empty())
            NoteName(path, folder.present);
        return folder;
    }

    void NoteName(const std::string& path, bool present)
    {
        FolderTally& parent = Folder(ParentOf(path));
        const uint64_t entries = FatEntriesOfName(NameOf(path));
        parent.entries += entries;
        if (!present)
            parent.newEntries += entries;
    }

    // A folder made anew takes a unit at least, a FAT folder as many as its entries fill; one
    // that is there grows by the units its new entries fill at most.
    uint64_t FolderUnits(const FolderTally& folder) const
    {
        if (!m_fat)
            return folder.present ? 0 : 1;
        if (folder.present)
            return UnitsOf(folder.newEntries * kFatEntryBytes, m_unit);
        return std::max<uint64_t>(UnitsOf(folder.entries * kFatEntryBytes, m_unit), 1);
    }

    uint64_t m_unit;
    bool m_fat;
    const std::string* m_destination;
    uint64_t m_fileUnits = 0;
    uint64_t m_itemBytes = 0;
    std::map<std::string, FolderTally> m_folders;
};

// The entries a FAT folder holds: the larger of what its chain of clusters has room for (the
// kernel tells that as the folder's size) and what its names take.
uint64_t FolderEntries(const std::string& folder)
{
    struct stat found {};
    const uint64_t held =
        ::stat(folder.c_str(), &found) == 0 ? static_cast<uint64_t>(found.st_size) / kFatEntryBytes : 0;
    uint64_t named = kDotEntries;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                named += FatEntriesOfName(name);
        }
        ::closedir(listing);
    }
    return std::max(held, named);
}

}  // namespace

std::optional<AllocationFacts> AllocationFactsOf(const std::string& folder)
{
    struct statvfs fs {};
    struct stat found {};
    if (::statvfs(folder.c_str(), &fs) != 0 || ::stat(folder.c_str(), &found) != 0)
        return std::nullopt;
    const uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    AllocationFacts facts;
    facts.fat = OnFatFileSystem(folder);
    facts.unitBytes = facts.fat ? std::max<uint64_t>(block, static_cast<uint64_t>(found.st_blksize)) : block;
    facts.wholeBytes = static_cast<uint64_t>(fs.f_blocks) * block;
    if (facts.unitBytes == 0)
        return std::nullopt;
    return facts;
}

AllocationFacts FormattedAllocationFacts(uint64_t volumeBytes)
{
    AllocationFacts facts;
    facts.fat = true;
    const uint64_t sectors = volumeBytes / kSectorBytes;
    if (sectors < kMinTotalSectors || sectors >= kMaxTotalSectors) {
        const uint8_t largest = ChooseClusterSectors(std::numeric_limits<uint64_t>::max(), kSectorBytes);
        facts.unitBytes = uint64_t {largest} * kSectorBytes;
        return facts;
    }
    const uint8_t perCluster = ChooseClusterSectors(volumeBytes, kSectorBytes);
    facts.unitBytes = uint64_t {perCluster} * kSectorBytes;
    const Fat32Sizes sizes = ComputeFat32Sizes(static_cast<uint32_t>(sectors), perCluster, kSectorBytes);
    facts.wholeBytes = uint64_t {sizes.clusterCount} * facts.unitBytes;
    return facts;
}

uint32_t FatEntriesOfName(std::string_view name)
{
    if (UpperShortName(name))
        return 1;
    return static_cast<uint32_t>(1 + UnitsOf(Utf16Units(name), kLongNameCharacters));
}

SetRoom RoomOfSet(const RoomSet& set, const AllocationFacts& facts)
{
    RoomWalk walk(facts, nullptr);
    for (const RoomItem& item : set.items)
        walk.Add(item);
    SetRoom room;
    room.bytes = walk.Bytes(set.statedBytes);
    if (!facts.fat)
        return room;
    for (const auto& [path, folder] : walk.Folders()) {
        if (folder.entries > room.mostEntries) {
            room.mostEntries = folder.entries;
            room.fullestFolder = path;
        }
    }
    return room;
}

uint64_t RoomStillNeeded(const RoomSet& set, const AllocationFacts& facts, const std::string& folder)
{
    RoomWalk walk(facts, &folder);
    for (const RoomItem& item : set.items)
        walk.Add(item);
    return walk.Bytes(set.statedBytes);
}

bool FullFatFolder(const std::string& path)
{
    std::string made = path;
    while (made.size() > 1 && made.back() == '/')
        made.pop_back();
    struct stat found {};
    if (::lstat(made.c_str(), &found) == 0)
        return false;
    const std::string folder = platform::ParentFolder(made);
    const std::optional<AllocationFacts> facts = AllocationFactsOf(folder);
    struct statvfs fs {};
    if (!facts || !facts->fat || ::statvfs(folder.c_str(), &fs) != 0)
        return false;
    const uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    if (static_cast<uint64_t>(fs.f_bavail) * block < facts->unitBytes)
        return false;
    return FolderEntries(folder) + FatEntriesOfName(NameOf(made)) > kFatFolderEntries;
}
