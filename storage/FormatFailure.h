#pragma once

#include <cstddef>
#include <string>

// Why the last format failed, for the drive page to show. One buffer for the whole process; it is
// not cleared by a later success.
inline constexpr std::size_t kFormatFailureTextSize = 2048;
extern char FormatFailureText[kFormatFailureTextSize];

// Composes FormatFailureText from message and errno: with errno's number and text when errno is set,
// else the message alone, each followed by a line feed. systemText, when given, stands in place of
// the system's text for errno, as the disk service's own message does.
void RecordFormatFailure(const char* message, const std::string& systemText = {});
