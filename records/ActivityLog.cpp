/*
 * Formats time-stamped text into fixed buffers and appends it to one open file, flushing after
 * each write. SetClock, Open and Write share one mutex, so lines from several threads do not mix.
 * Until Open succeeds there is no file, and Write drops what it is given.
 */
#include "ActivityLog.h"

#include "Files.h"

#include <cstdarg>
#include <cstring>

namespace {

std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return local;
}

// Drops a UTF-8 sequence that a cut left unfinished at the end of text[0..length).
size_t WithoutBrokenTail(const char* text, size_t length)
{
    // Steps back over continuation bytes to the lead byte, which tells how long the character
    // should be. When the two bytes C3 A9 are cut after C3, one byte is left where two are needed,
    // so the length falls back to the lead.
    size_t lead = length;
    for (int back = 0; back < 4 && lead > 0; ++back) {
        const auto byte = static_cast<unsigned char>(text[--lead]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const size_t needed = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return lead + needed > length ? lead : length;
    }
    return length;
}

// Length of text cut to at most limit bytes, without splitting a character.
size_t Cut(const char* text, size_t length, size_t limit)
{
    return length <= limit ? length : WithoutBrokenTail(text, limit);
}

}  // namespace

ActivityLog::ActivityLog() : m_clock(LocalNow) {}

ActivityLog::~ActivityLog()
{
    if (m_file)
        std::fclose(m_file);
}

void ActivityLog::SetClock(Clock clock)
{
    std::lock_guard lock(m_mutex);
    // An empty std::function would throw when Write calls it, so it selects the local clock
    // instead.
    m_clock = clock ? std::move(clock) : Clock(LocalNow);
}

bool ActivityLog::Open(const std::optional<std::string>& path)
{
    std::lock_guard lock(m_mutex);
    m_level = 1;
    const std::string file = path ? *path : platform::ExecutableFolder() + "/kelvaro.log";
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(file.c_str(), "w+e");
    return m_file != nullptr;
}

void ActivityLog::Write(int32_t level, const char* format, ...)
{
    std::lock_guard lock(m_mutex);
    if (!m_file || m_level < level)
        return;

    char text[kBufferSize];
    va_list args;
    va_start(args, format);
    const int formatted = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (formatted < 0)
        return;
    size_t textLength = std::strlen(text);
    // vsnprintf returns the length of the full text; a larger number than the buffer holds means
    // the end was cut, perhaps inside a character.
    if (static_cast<size_t>(formatted) > textLength)
        textLength = WithoutBrokenTail(text, textLength);

    const std::tm now = m_clock();
    char line[kBufferSize];
    const int stamp = std::snprintf(line, sizeof line, "%02d/%02d %02d:%02d:%02d] ", now.tm_mon + 1, now.tm_mday,
                                    now.tm_hour, now.tm_min, now.tm_sec);
    const size_t stampLength = static_cast<size_t>(stamp);
    // The stamp normally takes 16 bytes, which leaves 1023 - 16 = 1007 for the text.
    const size_t kept = Cut(text, textLength, kBufferSize - 1 - stampLength);
    std::memcpy(line + stampLength, text, kept);

    std::fwrite(line, 1, stampLength + kept, m_file);
    std::fflush(m_file);
}
