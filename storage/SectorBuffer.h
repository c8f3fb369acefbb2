#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Zero-filled, page-aligned memory, as unbuffered device writes need it.
class SectorBuffer final {
public:
    SectorBuffer() = default;
    SectorBuffer(const SectorBuffer&) = delete;
    SectorBuffer& operator=(const SectorBuffer&) = delete;
    ~SectorBuffer();

    // False with errno set when the memory cannot be had.
    bool Allocate(std::size_t bytes);

    std::uint8_t* Data() const { return m_data; }
    std::span<std::uint8_t> Bytes() const { return {m_data, m_size}; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};
