#include "FormatFailure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

char FormatFailureText[kFormatFailureTextSize] = {};

void RecordFormatFailure(const char* message)
{
    const int code = errno;
    if (code == 0) {
        std::snprintf(FormatFailureText, sizeof FormatFailureText, "%s\n", message);
        return;
    }
    char systemText[256];
    const char* text = ::strerror_r(code, systemText, sizeof systemText);
    std::snprintf(FormatFailureText, sizeof FormatFailureText, "%s\nGetLastError()=%d: %s\n", message, code, text);
}
