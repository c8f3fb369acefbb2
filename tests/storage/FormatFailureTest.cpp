/*
 * Sets errno, records a failure message and compares the shared FormatFailureText with the
 * expected text. Each call has to replace what the previous one left there, since the cases run
 * one after another on the same buffer.
 */
#include "FormatFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct FailureCase {
    int error;
    const char* message;
    const char* text;
};

TEST(RecordFormatFailureTest, AddsTheSystemErrorWhenThereIsOne)
{
    const FailureCase cases[] = {
        {EBUSY, "Failed to lock device", "Failed to lock device\nGetLastError()=16: Device or resource busy\n"},
        {ENOENT, "Failed to write", "Failed to write\nGetLastError()=2: No such file or directory\n"},
        {0, "Failed to write", "Failed to write\n"},
        // Messages that end in a line feed end in two.
        {0, "This drive is too big for FAT32 - max 2TB supported\n",
         "This drive is too big for FAT32 - max 2TB supported\n\n"},
        {EIO, "FAT32 must have at least 65536 clusters\n",
         "FAT32 must have at least 65536 clusters\n\nGetLastError()=5: Input/output error\n"},
    };
    for (const FailureCase& c : cases) {
        // Set directly before the call, because the recorded text depends on errno; 0 stands for
        // no system error and leaves out the GetLastError() line.
        errno = c.error;
        RecordFormatFailure(c.message);
        EXPECT_STREQ(FormatFailureText, c.text);
    }
}

TEST(RecordFormatFailureTest, LongMessageIsCutToTheBuffer)
{
    const std::string message(3000, 'x');
    errno = EIO;
    RecordFormatFailure(message.c_str());
    // A length of one less than the buffer size shows that the cut text still ends in a
    // terminating zero.
    EXPECT_EQ(std::strlen(FormatFailureText), kFormatFailureTextSize - 1);
    EXPECT_EQ(std::string(FormatFailureText, 10), std::string(10, 'x'));
}

}  // namespace
