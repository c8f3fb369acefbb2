#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// The activity log: one run of the program per file, a time stamp in front of every line, each
// line flushed at once. Only what the download engine reports is written here.
class ActivityLog final {
public:
    // Gives the local time of a line; tests replace it to pin the time stamp.
    using Clock = std::function<std::tm()>;

    ActivityLog();
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;
    ~ActivityLog();

    // Creates or truncates the file ("kelvaro.log" beside the executable when no path is given).
    // Sets the level to 1 whatever happens. True when the file is open.
    bool Open(const std::optional<std::string>& path = std::nullopt);

    // Appends one line when level <= m_level. Text beyond 1023 bytes is cut, and so is a line
    // (time stamp included) beyond 1023 bytes; a cut never splits a UTF-8 character.
    void Write(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void SetClock(Clock clock);

    static constexpr size_t kBufferSize = 1024;

private:
    int32_t m_level = 0;
    std::FILE* m_file = nullptr;
    Clock m_clock;
    std::mutex m_mutex;
};
