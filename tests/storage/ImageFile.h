#pragma once

#include <cstdint>
#include <string>

// Small helpers over image files for the formatter's tests.

// A sparse file of the given size: nothing allocated, every byte reads as zero.
void CreateSparseImage(const std::string& path, std::uint64_t bytes);

std::string ReadImage(const std::string& path, std::uint64_t offset, std::size_t length);

// Where two snapshots of an image first differ, for a failure one can read; npos when they are equal.
std::size_t FirstDifference(const std::string& before, const std::string& after);
void WriteImage(const std::string& path, std::uint64_t offset, const std::string& bytes);

// Bytes the file system has allocated to the file (0 while nothing was written).
std::uint64_t AllocatedBytes(const std::string& path);

// value as size little-endian bytes, the way FAT fields are laid out.
std::string LittleEndian(std::uint64_t value, std::size_t size);
