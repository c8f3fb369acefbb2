/*
 * Flattens the manifest into a list of paths and sizes and has it counted against the facts of one
 * file system, for the figures shown and for the refusal before the start. Nothing is kept between
 * calls; each count builds the list afresh.
 */
#include "MapRoom.h"

#include "Destination.h"
#include "ReadBack.h"

RoomSet RoomSetOf(const UpdateInfo& info)
{
    RoomSet set;
    set.statedBytes = info.TotalSize;
    for (uint32_t i = 0; info.list && i < info.FileCount; ++i) {
        const ManifestEntry& entry = info.list[i];
        // The empty folder leaves the paths without a destination, which RoomStillNeeded is given
        // separately.
        set.items.push_back({EntryLocalPath("", entry), entry.isFolder != 0, static_cast<uint32_t>(entry.size)});
    }
    return set;
}

uint64_t RoomToShow(const UpdateInfo& info, const AllocationFacts& facts)
{
    return RoomOfSet(RoomSetOf(info), facts).bytes + ReadBack::kSettleBytes;
}

uint64_t RoomStillToShow(const UpdateInfo& info, const std::string& folder)
{
    const std::optional<AllocationFacts> facts = AllocationFactsOf(folder);
    if (!facts)
        return info.TotalSize + ReadBack::kSettleBytes;
    return RoomStillNeeded(RoomSetOf(info), *facts, folder) + ReadBack::kSettleBytes;
}

std::optional<StartRefusal> RefusalBeforeStart(const UpdateInfo& info, const std::string& folder)
{
    if (TooLargeForDestination(folder, info))
        return StartRefusal {LocalFailureStatus(LocalFailure::TooLarge), kTooLargeForFat32Text};
    const std::optional<AllocationFacts> facts = AllocationFactsOf(folder);
    // Without facts, only the file size check above can refuse.
    if (!facts)
        return std::nullopt;
    const SetRoom room = RoomOfSet(RoomSetOf(info), *facts);
    // A wholeBytes of 0 skips this check; a set exactly as large as the file system passes.
    if (facts->wholeBytes != 0 && room.bytes > facts->wholeBytes)
        return kSetLargerThanStick;
    if (facts->fat && room.mostEntries > kFatFolderEntries)
        return kFolderOverFatLimit;
    return std::nullopt;
}
