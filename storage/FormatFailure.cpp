/*
 * Composes the failure text in one shared buffer; each call overwrites the last, and text that is
 * too long is cut off.
 */
#include "FormatFailure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

char FormatFailureText[kFormatFailureTextSize] = {};

void RecordFormatFailure(const char* message, const std::string& systemText)
{
    // Saved first, as later calls may change errno.
    const int code = errno;
    if (code == 0) {
        std::snprintf(FormatFailureText, sizeof FormatFailureText, "%s\n", message);
        return;
    }
    char ownText[256];
    const char* text = systemText.empty() ? ::strerror_r(code, ownText, sizeof ownText) : systemText.c_str();
    std::snprintf(FormatFailureText, sizeof FormatFailureText, "%s\nGetLastError()=%d: %s\n", message, code, text);
}
