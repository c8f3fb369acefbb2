/*
 * Creates, reads and patches image files by absolute offset, and offers byte helpers for the
 * checks. Each file function opens the path anew and closes it before returning, so no descriptor
 * or file position is shared between calls. Failures are thrown as std::runtime_error.
 */
#include "ImageFile.h"

#include <algorithm>

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int OpenOrThrow(const std::string& path, int flags)
{
    // The mode matters only when flags contain O_CREAT.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    return fd;
}

}  // namespace

void CreateSparseImage(const std::string& path, std::uint64_t bytes)
{
    const int fd = OpenOrThrow(path, O_RDWR | O_CREAT | O_TRUNC);
    // O_TRUNC has emptied the file, so this extends it from zero length as one hole.
    const int result = ::ftruncate(fd, static_cast<off_t>(bytes));
    ::close(fd);
    if (result != 0)
        throw std::runtime_error("cannot size " + path);
}

std::string ReadImage(const std::string& path, std::uint64_t offset, std::size_t length)
{
    const int fd = OpenOrThrow(path, O_RDONLY);
    std::string bytes(length, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
    ::close(fd);
    // A range that runs past the end of the file also lands here, as pread then returns fewer
    // bytes. The descriptor is already closed, so throwing does not leak it.
    if (got != static_cast<ssize_t>(length))
        throw std::runtime_error("short read from " + path);
    return bytes;
}

void WriteImage(const std::string& path, std::uint64_t offset, const std::string& bytes)
{
    const int fd = OpenOrThrow(path, O_RDWR);
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    ::close(fd);
    if (written != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("short write to " + path);
}

std::uint64_t AllocatedBytes(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    // On Linux st_blocks counts 512-byte units, whatever the file system's block size.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::string LittleEndian(std::uint64_t value, std::size_t size)
{
    std::string bytes;
    // 0x0FFFFFF8 with size 4 gives F8 FF FF 0F. Bytes of value above size are dropped, and size
    // must not exceed 8, the width of value.
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    return bytes;
}

std::size_t FirstDifference(const std::string& before, const std::string& after)
{
    // The four-iterator form stops at the end of the shorter string, so "ab" and "abc" differ at
    // 2.
    const auto [at, unused] = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    return at == before.end() && before.size() == after.size() ? std::string::npos
                                                               : static_cast<std::size_t>(at - before.begin());
}
