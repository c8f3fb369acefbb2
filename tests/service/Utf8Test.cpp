/*
 * Checks RepairUtf8 against a table of byte strings: well-formed UTF-8 comes back unchanged,
 * broken bytes become U+FFFD.
 */
#include "Utf8.h"

#include <gtest/gtest.h>

namespace {

// U+FFFD in UTF-8, a macro so that it joins with neighbouring string literals.
#define FFFD "\xEF\xBF\xBD"

// A character cut short is replaced once as a whole: EB 85 at the end gives one mark. ED A0 cannot
// begin a character, so ED, A0 and 80 get one each.
TEST(RepairUtf8, KeepsWellFormedTextAndReplacesEachIllFormedSubsequenceOnce)
{
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "2019-05-01", "2019-05-01"},
        {"korean", "2019\xEB\x85\x84 5\xEC\x9B\x94", "2019\xEB\x85\x84 5\xEC\x9B\x94"},
        {"all lengths at their limits", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"embedded NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"stray continuation", "a\x80z", "a" FFFD "z"},
        {"code page 949 bytes", "\xB3\xE2 5\xBF\xF9", FFFD FFFD " 5" FFFD FFFD},
        {"cut off at the end", "date\xEB\x85", "date" FFFD},
        {"cut off before ascii", "\xF0\x9F\x98x", FFFD "x"},
        {"overlong two-byte", "\xC0\xAF", FFFD FFFD},
        {"overlong three-byte", "\xE0\x80\xAF", FFFD FFFD FFFD},
        {"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
        {"invalid lead bytes", "\xF5\xFF", FFFD FFFD},
        {"lead followed by lead", "\xE2\xE2\x82\xAC", FFFD "\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepairUtf8(c.in), c.out) << c.name;
}

}  // namespace
