#include "HttpClient.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapeUrlTest, KeepsLettersDigitsAndTheUrlMarksAndEncodesEveryOtherByteInLowerCase)
{
    const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"http://127.0.0.1:8080/map/v1/A.MAP", "http://127.0.0.1:8080/map/v1/A.MAP"},
        {"@./\\-_:", "@./\\-_:"},
        {"SEOUL 01.DAT", "SEOUL%2001.DAT"},
        {"a?b=c&d#e", "a%3fb%3dc%26d%23e"},
        {"서울", "%ec%84%9c%ec%9a%b8"},
        {"100%~+", "100%25%7e%2b"},
        {std::string_view("\x00\x7f\xff", 3), "%00%7f%ff"},
    };
    for (const auto& c : cases) {
        const auto escaped = HttpClient::EscapeUrl(c.in);
        ASSERT_NE(escaped, nullptr);
        EXPECT_STREQ(escaped.get(), c.out) << c.in;
    }
}

}  // namespace
