#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Json {
class Value;
}

// The vehicle reply of the map service: one text per key but "res".
struct VehicleInfo {
    std::string car;
    std::string ver;
    std::string date;
    std::string host;
    std::string src;
    std::string fsc;
    std::string fscdir;

    bool operator==(const VehicleInfo&) const = default;
};

// The program-version reply of the map service.
struct LauncherInfo {
    std::string host;
    std::string src;
    std::string file_name;
    std::string ver;
    std::string date;
    std::string force;

    bool operator==(const LauncherInfo&) const = default;
};

// One folder or file of the download manifest.
struct ManifestEntry {
    static constexpr size_t kPathSize = 260;
    static constexpr size_t kMd5Size = 36;

    int32_t isFolder = 0;
    char path[kPathSize] = {}; // relative to the destination, parts separated by backslashes
    int32_t size = 0;          // low 32 bits of the file's size; compared as unsigned
    char md5[kMd5Size] = {};   // hexadecimal digest; empty for a folder
};

// Where the entry lies below folder on disk: its path with every backslash turned into "/",
// after folder and one "/" (none added when folder is empty or already ends with one). In UTF-8
// no byte of a multi-byte character can be taken for a backslash.
std::string EntryLocalPath(const std::string& folder, const ManifestEntry& entry);

// Everything the service said about one vehicle's map update, and the manifest of its version.
struct UpdateInfo {
    std::string Version;
    uint64_t TotalSize = 0;
    uint32_t FileCount = 0;
    // The largest file of the manifest as the manifest gives it: its entry keeps only the low
    // 32 bits, which would hide a file too large for the destination's file system.
    uint64_t LargestFileSize = 0;
    std::unique_ptr<ManifestEntry[]> list;
    ::VehicleInfo VehicleInfo;
    ::LauncherInfo LauncherInfo;

    // Loads the manifest file "data.json", replacing the current one. Results: 0 = loaded;
    // 1 = not JSON, or a manifest that cannot be stored safely (see LoadManifestText);
    // 3 = the file is missing, unreadable or empty. On any failure `list` is none and Version,
    // TotalSize and FileCount keep their earlier values.
    int LoadManifest(const std::string& path);

    // The same from the file's content, which counts up to its first NUL. Refused with 1: a
    // root that is not an object; a "list" that is an array; a member that is not an object; a
    // number that is text, an array, an object, negative or out of range; an array or object
    // where text belongs; a path of 260 bytes or more, or one that is absolute or has an
    // empty, "." or ".." part (either slash counts as a separator); a digest of 36 bytes or
    // more; a file "value" that is an object; more entries than FileCount. Fewer entries than
    // FileCount load, with FileCount lowered to the entries filled.
    int LoadManifestText(std::string_view text);

    // Writes the readable listing of the manifest; skipped when the file cannot be created.
    void DumpManifest(const std::string& path) const;

private:
    // The JSON of text into root: 0, 1 or 3 as for LoadManifest.
    static int ParseManifest(std::string_view text, Json::Value& root);
    // Loads the manifest from its JSON, of textBytes of text, letting go of the JSON as soon as
    // it has served.
    int LoadManifestTree(Json::Value root, size_t textBytes);
};
