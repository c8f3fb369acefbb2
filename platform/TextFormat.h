#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// printf into a string, as long as the text comes out.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, cut after limit bytes, as a buffer of limit + 1 bytes cuts it.
std::string FormatAtMost(size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Bytes in gigabytes of 1024 x 1024 x 1024 bytes, in the precision the figure is shown with: the
// byte count is first rounded to Real, then divided exactly.
template <typename Real>
Real Gigabytes(uint64_t bytes)
{
    constexpr Real kBytesPerGigabyte = static_cast<Real>(uint64_t {1} << 30);
    return static_cast<Real>(bytes) / kBytesPerGigabyte;
}

}  // namespace platform
