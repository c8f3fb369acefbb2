#pragma once

#include "Md5Digest.h"
#include "ProgressTarget.h"
#include "UpdateInfo.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The vehicle's authentication-code archive: once the map files are in, it is fetched into the
// folder "FSC" of the destination and extracted there. The caller shows the failure texts.

// destPath + "FSC", with a "/" between them unless destPath already ends in one.
std::string CodeArchiveFolder(const std::string& destPath);

// The archive folder + "/" + vin + ".zip".
std::string CodeArchiveZip(const std::string& destPath, const std::string& vin);

// A file the archive put into the archive folder, and what it holds.
struct ExtractedFile {
    std::string path;   // below the archive folder, its parts joined by '/'
    std::string digest; // MD5 of its bytes as the archive holds them, 32 lower-case hex digits
};

// What came of fetching and extracting the archive.
struct ArchiveOutcome {
    enum class Kind {
        Done,          // extracted and the zip deleted, or the vehicle has no archive
        Refused,       // the service refused the archive (an error status, a body beyond the cap)
                       // or it does not extract, or a file stands where the archive folder belongs:
                       // text tells the owner, the zip stays
        StickFailed,   // the stick refused: code is its errno, and the zip is gone
        CameBackWrong, // the stick gave back other bytes of the zip than arrived, and the zip is gone
        NetworkFailed, // the transfer met a network error, code its result: worth another try
                       // after a wait, and the zip is gone
        Paused,        // the pause event stopped the transfer, and the zip is gone
        Cancelled,     // the cancel event stopped the transfer, and the zip is gone
    };
    Kind kind = Kind::Done;
    int code = 0;     // Refused: the folder's errno, the transfer's result or ExtractZip's
    std::string text; // Refused: what the owner is told
    std::string url;  // the archive's, once it was asked for
    // Done: the archive's bytes, so that it can be extracted again, and what it put on the stick.
    std::string zip;
    std::vector<ExtractedFile> files;
};

// Done at once unless vehicle.fsc is exactly "Y". Otherwise creates the archive folder (one
// level), downloads host/fscdir/<vin>.zip into it, extracts the zip there and deletes it. The
// transfer stops as soon as more than kMaxCodeArchiveBytes have arrived, and as target's events,
// gate and stop say, when given.
ArchiveOutcome FetchCodeArchive(const VehicleInfo& vehicle, const std::string& vin, const std::string& destPath,
                                const ProgressTarget* target = nullptr);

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
// take bytes, rather than the archive; *written receives every file written, in the archive's
// order (a later entry of the same name after the earlier).
int ExtractZip(const std::string& zipPath, const std::string& folder, bool* stickFailed = nullptr,
               std::vector<ExtractedFile>* written = nullptr);

// The same for a zip held in memory.
int ExtractZipBytes(std::string_view zip, const std::string& folder, bool* stickFailed = nullptr,
                    std::vector<ExtractedFile>* written = nullptr);
