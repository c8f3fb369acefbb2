/*
 * Holds zeroed memory on a page boundary; Allocate frees the old block first, so earlier pointers
 * and spans are dead even when it fails.
 */
#include "SectorBuffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

SectorBuffer::~SectorBuffer()
{
    std::free(m_data);
}

bool SectorBuffer::Allocate(std::size_t bytes)
{
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    void* memory = nullptr;
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // posix_memalign returns its error instead of setting errno.
    if (const int error = ::posix_memalign(&memory, pageSize, bytes); error != 0) {
        errno = error;
        return false;
    }
    std::memset(memory, 0, bytes);
    m_data = static_cast<std::uint8_t*>(memory);
    m_size = bytes;
    return true;
}
