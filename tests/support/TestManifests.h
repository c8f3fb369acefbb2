#pragma once

#include <cstdint>
#include <string>

// The text of a manifest of files of one size, with empty digests, for tests in which nothing is
// fetched: in folders DATA/D000, DATA/D001 ..., perFolder files each, named by
// nameFormat (a printf format of one unsigned number, the file's number within its folder).
std::string ManifestOfFiles(uint32_t folders, uint32_t perFolder, uint64_t fileSize, const char* nameFormat);

// The text of a manifest of one file HUGE.MAP of size bytes, its TotalSize the same.
std::string ManifestOfOneFile(uint64_t size);
