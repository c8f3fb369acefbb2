#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

// Lays out the demo's file host as plain files under <data>/files, served at /files (so that
// any web server with <data> as its root, nginx included, serves the same URLs): the map set
// with its data.json, one authentication-code archive per vehicle that has one, and the
// installer.
class MapSetWriter final {
public:
    // Besides the catalogue's files: extraFiles more of extraSize bytes each, for sets of the
    // size and file count that long runs and benchmarks want.
    struct Extra {
        uint32_t files = 0;
        uint64_t size = 0;
    };

    MapSetWriter(const std::string& dataRoot, uint64_t largeFileSize, Extra extra);

    // Writes the map set and the archives unless the same set is already there.
    bool Prepare();

    // Writes the installer of the given program version: a copy of the file set with
    // UseInstaller, or else a small text file.
    bool WriteInstaller(std::string_view ver);

    // Serves a real installer, such as the program's Debian package, under its own file name.
    void UseInstaller(std::string path) { m_installerSource = std::move(path); }
    // The installer's file name, as the version reply gives it.
    std::string InstallerName() const;

    const std::string& Error() const { return m_error; }

private:
    bool WriteMapSet();
    bool WriteMapFile(const std::string& path, uint64_t size, std::string& md5);
    bool WriteArchive(std::string_view vin);
    bool WriteText(const std::string& path, const std::string& text);
    bool Fail(const std::string& what, int error = errno);

    std::string m_dataRoot;
    std::string m_filesRoot;
    uint64_t m_largeFileSize;
    Extra m_extra;
    std::string m_installerSource;
    std::string m_error;
};
