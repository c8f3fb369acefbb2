/*
 * Writes buffers in full at given offsets, unbuffered if asked, and drops to buffered writes at
 * the first EINVAL, until the next Open or Adopt.
 */
#include "DeviceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

bool DeviceFile::Open(const std::string& path, int flags, bool unbuffered)
{
    m_unbuffered = unbuffered;
    int fd = ::open(path.c_str(), flags | (unbuffered ? O_DIRECT : 0));
    if (fd < 0 && unbuffered && errno == EINVAL) {
        m_unbuffered = false;
        fd = ::open(path.c_str(), flags);
    }
    m_fd.Reset(fd);
    return fd >= 0;
}

void DeviceFile::Adopt(FileDescriptor fd, bool unbuffered)
{
    m_fd = std::move(fd);
    m_unbuffered = unbuffered;
}

bool DeviceFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::pwrite(m_fd.Get(), data, length, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        // O_DIRECT gives EINVAL for a misaligned offset, length or buffer. Falling back clears
        // m_unbuffered, so a second EINVAL fails instead of looping.
        if (written < 0 && errno == EINVAL && m_unbuffered && FallBackToBuffered())
            continue;
        if (written < 0)
            return false;
        // Zero bytes written sets no errno and would repeat forever.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        // After a short write the rest follows: 4096 of 65536 bytes done leaves 61440 at offset +
        // 4096.
        offset += static_cast<std::uint64_t>(written);
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool DeviceFile::Sync()
{
    return ::fsync(m_fd.Get()) == 0;
}

bool DeviceFile::FallBackToBuffered()
{
    const int flags = ::fcntl(m_fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(m_fd.Get(), F_SETFL, flags & ~O_DIRECT) != 0)
        return false;
    m_unbuffered = false;
    return true;
}
