#pragma once

#include <string>

// Whether a folder lies on a FAT file system: the one most sticks come with, and the one the
// program formats. Such a file system holds no file of 4 GiB or more.
//
// The kernel's own driver says so in the file system's magic number; a FAT mounted through FUSE
// (fusefat) only in the mount table's type.
bool OnFatFileSystem(const std::string& folder);
