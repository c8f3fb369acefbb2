/*
 * Checks MakeVolumeSerial against serials worked out by hand, then checks that moments a few
 * seconds apart get different ones. The first test fixes the exact formula; the second only
 * compares results.
 */
#include "VolumeSerial.h"

#include <gtest/gtest.h>

namespace {

struct SerialCase {
    LocalTime time;
    std::uint32_t serial;
};

TEST(MakeVolumeSerialTest, HalvesComeFromDateAndTime)
{
    const SerialCase cases[] = {
        // high: 41 + 9 * 256 + 2026; low: 15 + 12 * 256 + 356 / 10 + 27 * 256
        {{2026, 12, 15, 9, 41, 27, 356}, 0x11132732},
        {{2026, 1, 1, 0, 0, 0, 0}, 0x07EA0101},
        // low: 31 + 12 * 256 + 99 + 59 * 256 = 18306
        {{1999, 12, 31, 23, 59, 59, 999}, (59 + 23 * 256 + 1999) << 16 | 18306},
        // Each half is taken modulo 65536.
        {{65535, 1, 1, 0, 1, 0, 0}, 0x00000101},
    };
    for (const SerialCase& c : cases)
        EXPECT_EQ(MakeVolumeSerial(c.time), c.serial) << c.time.year << "-" << c.time.month << "-" << c.time.day;
}

TEST(MakeVolumeSerialTest, MomentsAFewSecondsApartGiveDifferentSerials)
{
    // With one second added the low half grows from 3348 to 3691: 256 for the second and 87 for
    // the hundredths, which go from 12 to 99.
    const LocalTime first {2026, 3, 8, 14, 20, 10, 120};
    for (const int seconds : {1, 3, 5}) {
        LocalTime later = first;
        later.second += seconds;
        later.milliseconds = 990;
        EXPECT_NE(MakeVolumeSerial(first), MakeVolumeSerial(later)) << seconds;
    }
}

}  // namespace
