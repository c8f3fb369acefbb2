#pragma once

#include "RoomCount.h"
#include "UpdateInfo.h"

#include <cstdint>
#include <optional>
#include <string>

// The room the map set takes on its destination, counted as the destination's file system hands
// it out (RoomCount), as the pages show it and as the download checks it before its first byte.

// The manifest as a set of files to count.
RoomSet RoomSetOf(const UpdateInfo& info);

// What the pages show as needed: the room of the set on a file system of those facts, with the
// scratch data the end of the download writes to push the stick's own cache out
// (ReadBack::kSettleBytes).
uint64_t RoomToShow(const UpdateInfo& info, const AllocationFacts& facts);
// The same for what folder still needs, given what lies there; the bytes of the manifest with the
// scratch data when its file system cannot be looked at.
uint64_t RoomStillToShow(const UpdateInfo& info, const std::string& folder);

// Why the set can never be written into folder, whatever the owner frees there: a file of 4 GiB or
// more on FAT (kTooLargeForFat32Text), a set larger than the whole file system, or more entries in
// one of its folders than FAT holds in one. The scratch data is left out: the end writes less
// where the stick has less room.
struct StartRefusal {
    const char* status;  // the download page's status line
    const char* message; // the message box
};
std::optional<StartRefusal> RefusalBeforeStart(const UpdateInfo& info, const std::string& folder);

inline constexpr StartRefusal kSetLargerThanStick {
    "USB 메모리의 전체 용량이 부족합니다",
    "맵 데이터를 저장하는 데 필요한 공간이 USB 메모리의 전체 용량보다 커서 이 USB 메모리에는 저장할 수 "
    "없습니다.\n"
    "파일은 저장 단위(클러스터)로 공간을 차지하므로, 작은 파일이 많으면 맵 데이터의 크기보다 많은 공간이 "
    "필요합니다.\n"
    "더 큰 USB 메모리를 사용해 주세요.",
};
inline constexpr StartRefusal kFolderOverFatLimit {
    "한 폴더에 저장할 파일이 너무 많습니다",
    "맵 데이터의 한 폴더에 들어갈 파일이 FAT32 파일 시스템의 한 폴더에 저장할 수 있는 수보다 많아 이 USB "
    "메모리에는 저장할 수 없습니다.\n"
    "FAT32가 아닌 파일 시스템(exFAT, NTFS 등)의 저장장치를 선택해 주세요.",
};
