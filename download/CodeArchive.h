#pragma once

#include "UpdateInfo.h"

#include <cstdint>
#include <string>
#include <string_view>

class AutoResetEvent;

// The vehicle's authentication-code archive: once the map files are in, it is fetched into the
// folder "FSC" of the destination and extracted there. The caller shows the failure texts.

// destPath + "FSC", with a "/" between them unless destPath already ends in one.
std::string CodeArchiveFolder(const std::string& destPath);

// The archive folder + "/" + vin + ".zip".
std::string CodeArchiveZip(const std::string& destPath, const std::string& vin);

// What came of fetching and extracting the archive.
struct ArchiveOutcome {
    enum class Kind {
        Done,        // extracted and the zip deleted, or the vehicle has no archive
        Refused,     // the service's archive could not be fetched or extracted, or a file stands
                     // where the archive folder belongs: text tells the owner, the zip stays
        StickFailed, // the stick refused: code is its errno, and the zip is gone
        Cancelled,   // the cancel event stopped the transfer, and the zip is gone
    };
    Kind kind = Kind::Done;
    int code = 0;     // Refused: the folder's errno, the transfer's result or ExtractZip's
    std::string text; // Refused: what the owner is told
};

// Done at once unless vehicle.fsc is exactly "Y". Otherwise creates the archive folder (one
// level), downloads host/fscdir/<vin>.zip into it, extracts the zip there and deletes it. The
// transfer stops as soon as more than kMaxCodeArchiveBytes have arrived, and when cancel is set.
ArchiveOutcome FetchCodeArchive(const VehicleInfo& vehicle, const std::string& vin, const std::string& destPath,
                                AutoResetEvent* cancel = nullptr);

// What an authentication-code archive may hold at most. A few codes take kilobytes; anything near
// these is not the service's archive, and unpacking it could fill the stick.
inline constexpr uint64_t kMaxCodeArchiveBytes = uint64_t {64} << 20;
inline constexpr uint64_t kMaxCodeArchiveEntries = 10000;
inline constexpr uint64_t kMaxCodeArchiveExpandedBytes = uint64_t {256} << 20;

// Extracts every folder and file of the zip into folder, replacing files of the same names.
// Nothing at all is written unless every entry is a plain file or folder whose path stays inside
// folder (relative, no ".." part; either slash separates parts), otherwise the result is EPERM;
// nor when the zip is larger than kMaxCodeArchiveBytes, holds more than kMaxCodeArchiveEntries
// entries or expands to more than kMaxCodeArchiveExpandedBytes (counted as it unpacks, not as the
// zip claims), when the result is EFBIG. Links already in folder are never followed. Names that
// are not UTF-8 are read as code page 949, the way Korean Windows writes them. 0 on success;
// otherwise the errno of the failing step, or libarchive's for an archive it cannot read. When
// given, *stickFailed tells whether the failure was the folder's file system refusing to give or
// take bytes, rather than the archive.
int ExtractZip(const std::string& zipPath, const std::string& folder, bool* stickFailed = nullptr);

// The same for a zip held in memory.
int ExtractZipBytes(std::string_view zip, const std::string& folder, bool* stickFailed = nullptr);
