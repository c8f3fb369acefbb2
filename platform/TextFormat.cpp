/*
 * Builds printf-style strings in two passes, one to measure and one to write. Both public
 * functions hand their arguments to FormatV and differ only in the limit.
 */
#include "TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

namespace platform {

namespace {

std::string FormatV(size_t limit, const char* format, va_list args)
{
    // Measuring uses up a va_list, so it works on a copy.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    // The extra byte is the terminator, which falls on the string's own.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    // The limit counts bytes: "12345" with limit 3 becomes "123".
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

}  // namespace

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatV(std::numeric_limits<size_t>::max(), format, args);
    va_end(args);
    return text;
}

std::string FormatAtMost(size_t limit, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatV(limit, format, args);
    va_end(args);
    return text;
}

}  // namespace platform
