/*
 * Walks a folder recursively and records each entry in a map sorted by path, so that tests can
 * compare whole trees with one equality.
 */
#include "FolderTree.h"

#include "TempDir.h"

#include <filesystem>

namespace fs = std::filesystem;

std::map<std::string, std::string> FolderTree(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    std::error_code error;
    // Errors end the walk instead of throwing: a missing folder gives an empty map, a later
    // failure a partial one.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string relative = it->path().lexically_relative(folder).string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status))
            tree[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            tree[relative + "/"] = "";
        else if (fs::is_regular_file(status))
            tree[relative] = ReadFile(it->path().string());
        else
            tree[relative] = "(special)";
    }
    return tree;
}
