#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Small file-system facts the program needs in several places.
namespace platform {

// True when anything (file, folder, device) exists at path.
bool PathExists(const std::string& path);

// The folder that holds path: "/a" for "/a/b", "/" for "/a", "." for a name without a folder.
std::string ParentFolder(const std::string& path);

// The folder holding the running executable, without a trailing slash; empty when unknown.
std::string ExecutableFolder();

// The whole content of the file; nothing when it cannot be opened or read to its end, with errno
// telling why.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Writes size bytes of data to fd, going on after interruptions and short writes, until all are
// written or the file refuses (errno then says why); the count is what reached the file.
size_t WriteAll(int fd, const char* data, size_t size);

// Creates path and any missing parents with the given mode; true when the folder exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

}  // namespace platform
