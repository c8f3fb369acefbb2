#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// What the demo map service holds and answers. Tests include this too, so that they name the
// same vehicles, folders and files as the service they talk to.
namespace demo {

// The file host lives under this path of the demo's own address; on disk it is <data>/files.
inline constexpr std::string_view kFilesPath = "/files";

inline constexpr std::string_view kMapSrc = "map";
inline constexpr std::string_view kMapVer = "2024.05";
inline constexpr std::string_view kArchiveDir = "fsc";

// The installer lies at <host><src>/Win/<ver>/<name>; the version is the demo's launcher reply.
inline constexpr std::string_view kInstallerSrc = "/installer";
inline constexpr std::string_view kInstallerName = "TOVEKMapUpdateSetup.txt";
inline constexpr std::string_view kDefaultLauncherVer = "2.0.0.1";

struct Vehicle {
    std::string_view vin;
    std::string_view car;
    std::string_view date;
    bool hasArchive;
};

// Every other vehicle number is unknown to the service.
inline constexpr Vehicle kVehicles[] = {
    {"A123456", "SKYRAIL S7", "2024년 05월 20일", true},
    {"B765432", "SKYRAIL T3", "2024-05-20", false},
};
inline constexpr std::string_view kUnknownVin = "Z999999";

// Files of the map set, with "/" between folders. The large one takes its size from the
// command line, so tests stay small while the demo and the benchmark move hundreds of MiB.
inline constexpr std::string_view kLargeFile = "NAVI/MAP/KOREA.MAP";
inline constexpr std::string_view kReceiveBufferMultipleFile = "NAVI/MAP/SEOUL 01.DAT";
inline constexpr std::string_view kKoreanFile = "NAVI/POI/서울 관광.DAT";
inline constexpr std::string_view kEmptyFile = "NAVI/POI/EMPTY.DAT";
inline constexpr std::string_view kTextFile = "VERSION.TXT";

struct MapFile {
    std::string_view path;
    uint64_t size; // ignored for kLargeFile
};

inline constexpr MapFile kMapFiles[] = {
    {kTextFile, 61},
    {kLargeFile, 0},
    {kReceiveBufferMultipleFile, 2 * 524288},
    {kKoreanFile, 200003},
    {kEmptyFile, 0},
};

// Folders that hold no file still belong to the set.
inline constexpr std::string_view kEmptyFolder = "SOUND";

// The extra files the service can add to the set (--extra-files), a hundred to a folder.
inline std::string ExtraFilePath(uint32_t index)
{
    char path[48];
    std::snprintf(path, sizeof path, "DATA/D%03u/F%05u.BIN", index / 100, index);
    return path;
}

}  // namespace demo
