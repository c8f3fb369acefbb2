#pragma once

#include <string>
#include <vector>

// One entry of a zip that a test writes, including kinds that zip tools never store.
struct ZipItem {
    enum class Kind { File, Folder, Symlink, HardLink, CharDevice, Fifo, Socket };

    Kind kind = Kind::File;
    std::string name {};    // the bytes stored as the entry's name
    std::string content {}; // a file's bytes, or the target of a link
    bool utf8Name = true;   // false: stored without the zip's UTF-8 flag, as Korean Windows does
};

// Writes the items, stored uncompressed so a test can find and spoil an entry's bytes, or deflated
// where a test needs a small archive that expands to much. Devices, fifos and sockets, which
// libarchive refuses to write, are written as files and then given their type in the central
// directory, where readers take it from. False when writing fails.
bool WriteZip(const std::string& path, const std::vector<ZipItem>& items, bool deflate = false);
