#pragma once

#include <string>

// Small file-system facts the program needs in several places.
namespace platform {

// True when anything (file, folder, device) exists at path.
bool PathExists(const std::string& path);

// The folder holding the running executable, without a trailing slash; empty when unknown.
std::string ExecutableFolder();

// Creates path and any missing parents with the given mode; true when the folder exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

}  // namespace platform
