#pragma once

#include <cstdint>

// A local date and time as the volume serial is made from it (month 1 to 12, full year).
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

LocalTime ReadLocalTime();

// The FAT volume serial (BS_VolID) for the given moment: the high half from minute, hour and year,
// the low half from day, month, hundredths of a second and second, each half modulo 65536.
std::uint32_t MakeVolumeSerial(const LocalTime& now);
std::uint32_t MakeVolumeSerial();
