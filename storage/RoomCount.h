#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The room a set of files takes as the destination's file system hands it out, rather than as
// the sum of their bytes. FAT gives whole clusters: every file rounds up to one (an empty file
// takes none), every folder is a chain of them holding 32-byte entries (".", ".." and one for each
// name, with the entries of its long name) and holds at most 65,536 entries; FAT32's root folder
// is such a chain too. Other file systems give whole blocks, a folder one block, with no limit to
// its names. Forty thousand files of 1 KiB take 1.22 GiB in 32 KiB clusters, not 40 MB.

// How the file system holding a destination hands out room.
struct AllocationFacts {
    uint64_t unitBytes = 0;  // the cluster on FAT, the block elsewhere
    uint64_t wholeBytes = 0; // every unit it has for files and folders, used or not; 0: unknown
    bool fat = false;        // FAT's folder rules apply
};

// The facts of the file system that holds folder, as it is mounted; nothing when it cannot be
// looked at. The kernel's FAT tells its cluster as the block of statvfs and of stat, the FUSE one
// (fusefat) only in stat.
std::optional<AllocationFacts> AllocationFactsOf(const std::string& folder);

// What this program's formatter makes of a volume of volumeBytes: FAT32 with its cluster for
// that size. A size it does not format, 0 included, gets the largest cluster it ever chooses and
// an unknown whole size, so that the room counted is not below any stick formatted here.
AllocationFacts FormattedAllocationFacts(uint64_t volumeBytes);

// One folder or file of a set, its path relative to the destination with "/" between parts.
struct RoomItem {
    std::string path;
    bool folder = false;
    uint64_t size = 0; // of a file
};

// A set of files to be written into a destination folder.
struct RoomSet {
    std::vector<RoomItem> items;
    // The set's whole size as its maker states it. What it exceeds the items' sizes by (sizes an
    // item cannot hold, a file of 4 GiB or more in a list of 32-bit sizes) counts as one more file.
    uint64_t statedBytes = 0;
};

inline constexpr uint32_t kFatFolderEntries = 65536;
inline constexpr uint32_t kFatEntryBytes = 32;
// The most entries one name takes: 20 long-name entries for 255 characters, and its short entry.
inline constexpr uint32_t kFatLongestNameEntries = 21;

// The entries a name takes in a FAT folder mounted the way desktops mount sticks (vfat with
// shortname=mixed): one for a valid 8.3 name in upper case, else one per 13 UTF-16 characters of
// the long name and the short entry. A name that another mount would keep short is counted long.
uint32_t FatEntriesOfName(std::string_view name);

// The room of the set with nothing of it in the destination yet, and its fullest folder.
struct SetRoom {
    uint64_t bytes = 0;        // in whole units, the destination folder's own included
    uint64_t mostEntries = 0;  // the entries of its fullest folder on FAT, "." and ".." included
    std::string fullestFolder; // that folder's path; "" for the destination itself
};
SetRoom RoomOfSet(const RoomSet& set, const AllocationFacts& facts);

// The room still needed to write the set into folder, given what lies there: a file present
// needs only the units its full size takes beyond those its present length takes, a folder
// present only those of the entries it does not hold yet.
uint64_t RoomStillNeeded(const RoomSet& set, const AllocationFacts& facts, const std::string& folder);

// Whether ENOSPC, met while path was being made (a file opened to be created, or a folder), says
// that its folder is full rather than the stick: path is not there yet, its folder lies on FAT,
// the file system has a cluster left, and the folder's entries with those of path's name pass
// FAT's limit. The folder's entries are the larger of what its size on the stick holds and what
// its names take.
bool FullFatFolder(const std::string& path);

// What the download page shows when a folder is full on a stick that still has room.
inline constexpr const char* kFullFolderStatus = "USB 메모리의 폴더에 파일을 더 만들 수 없습니다";
inline constexpr const char* kFullFolderMessage =
    "USB 메모리의 한 폴더에 만들 수 있는 파일 수를 넘어 다운로드를 멈췄습니다.\n"
    "FAT32 파일 시스템은 한 폴더에 담을 수 있는 파일 수가 정해져 있어, "
    "저장 공간이 남아 있어도 더 저장할 수 없습니다.\n"
    "저장하는 폴더에서 필요 없는 파일을 지운 후 계속 버튼을 누르면 이어서 받습니다.";
