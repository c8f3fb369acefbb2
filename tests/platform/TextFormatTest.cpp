#include "TextFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// What the fixed buffers of limit + 1 bytes that the helper replaced made of the same text.
std::string CutByBuffer(size_t limit, const std::string& text)
{
    std::vector<char> buffer(limit + 1);
    std::snprintf(buffer.data(), buffer.size(), "%s", text.c_str());
    return buffer.data();
}

TEST(TextFormatTest, TextIsKeptWholeOrCutWhereAFixedBufferCutIt)
{
    const std::string korean = "파일 쓰기 오류"; // three bytes a letter: a cut can fall inside one
    const struct {
        const char* name;
        size_t limit;
        std::string text;
    } cases[] = {
        {"short", 1023, "End file download : http://host/a.dat, 0"},
        {"exactly the limit", 1023, std::string(1023, 'x')},
        {"one beyond", 1023, std::string(1024, 'x')},
        {"far beyond", 1023, std::string(5000, 'x')},
        {"inside a letter", 10, korean},
        {"nothing allowed", 0, "abc"},
        {"empty", 1023, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::FormatAtMost(c.limit, "%s", c.text.c_str()), CutByBuffer(c.limit, c.text));
        EXPECT_EQ(platform::Format("%s", c.text.c_str()), c.text);
    }
}

TEST(TextFormatTest, NumbersLongerThanTheOldBuffersComeOutWhole)
{
    // 1e80 with two decimals is 84 characters: the old 64-byte buffer lost its decimal point.
    const std::string huge = platform::Format("%.2f", 1e80);
    EXPECT_EQ(huge.size(), 84u);
    EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
    EXPECT_EQ(platform::Format("%ld / %02d:%02d", -2147483648L, 7, 5), "-2147483648 / 07:05");
}

TEST(TextFormatTest, GigabytesAreTheBytesInTheShownPrecision)
{
    for (const uint64_t bytes : {uint64_t {0}, uint64_t {1} << 30, uint64_t {15938355200}, uint64_t {1325531233567},
                                 (uint64_t {1} << 40) + 1, UINT64_MAX}) {
        SCOPED_TRACE(bytes);
        // Rounded to the precision first, then scaled: the figures drawn before agree to the bit.
        constexpr float kPerKiB = 1.0f / 1024.0f;
        EXPECT_EQ(platform::Gigabytes<float>(bytes), static_cast<float>(bytes) * kPerKiB * kPerKiB * kPerKiB);
        EXPECT_EQ(platform::Gigabytes<double>(bytes), static_cast<double>(bytes) / 1073741824.0);
    }
    EXPECT_EQ(platform::Format("%.2f", static_cast<double>(platform::Gigabytes<float>(15938355200))), "14.84");
}

}  // namespace
