#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The vehicle reply of the map service: one text per key but "res".
struct VehicleInfo {
    std::string car;
    std::string ver;
    std::string date;
    std::string host;
    std::string src;
    std::string fsc;
    std::string fscdir;
};

// The program-version reply of the map service.
struct LauncherInfo {
    std::string host;
    std::string src;
    std::string file_name;
    std::string ver;
    std::string date;
    std::string force;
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

// Everything the service said about one vehicle's map update, and the manifest of its version.
struct UpdateInfo {
    std::string Version;
    uint64_t TotalSize = 0;
    uint32_t FileCount = 0;
    std::unique_ptr<ManifestEntry[]> list;
    ::VehicleInfo VehicleInfo;
    ::LauncherInfo LauncherInfo;
};
