#pragma once

#include "FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A device or image file written unbuffered (O_DIRECT) where the system allows it. Where O_DIRECT is
// refused with EINVAL, by the open or by a write, it carries on with ordinary buffered writes, which
// Sync then pushes to the device.
class DeviceFile final {
public:
    // False with errno set when path cannot be opened with flags.
    bool Open(const std::string& path, int flags, bool unbuffered);
    // Takes a descriptor that was opened elsewhere, with O_DIRECT when unbuffered.
    void Adopt(FileDescriptor fd, bool unbuffered);
    bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length);
    bool Sync();
    bool Close() { return m_fd.Close(); }

    int Fd() const { return m_fd.Get(); }

private:
    bool FallBackToBuffered();

    FileDescriptor m_fd;
    bool m_unbuffered = false;
};
