/*
 * Makes a FAT volume serial from the local clock, or from a given moment so that the result can be
 * reproduced.
 */
#include "VolumeSerial.h"

#include <ctime>

LocalTime ReadLocalTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local {};
    ::localtime_r(&now.tv_sec, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(now.tv_nsec / 1000000)};
}

std::uint32_t MakeVolumeSerial(const LocalTime& now)
{
    // For 5 March 2024, 14:30:20.450, low is 5 + 768 + 45 + 5120 = 0x1732 and high is 30 + 3584 +
    // 2024 = 0x1606, giving 0x16061732.
    const auto low = static_cast<std::uint16_t>(now.day + now.month * 256 + now.milliseconds / 10 + now.second * 256);
    const auto high = static_cast<std::uint16_t>(now.minute + now.hour * 256 + now.year);
    return static_cast<std::uint32_t>(high) << 16 | low;
}

std::uint32_t MakeVolumeSerial()
{
    return MakeVolumeSerial(ReadLocalTime());
}
