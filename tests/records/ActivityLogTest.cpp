/*
 * Checks the activity log by writing through an ActivityLog and comparing the whole file on disk
 * with the expected text. The fixture sets a fixed clock before each test, so most expected lines
 * begin with the same 16-byte stamp. Tests open the log themselves, since some of them look at
 * what happens before an open, after a failed one, or without a path. A parameterised suite on the
 * same fixture feeds in texts of different lengths to pin down where a line is cut.
 */
#include "ActivityLog.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::tm At(int month, int day, int hour, int minute, int second)
{
    // std::tm counts years from 1900 and months from 0, so 126 means 2026 and month 1 is stored as
    // 0. The braces zero the fields that are not set below.
    std::tm time {};
    time.tm_year = 126;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

constexpr const char* kStamp = "01/03 09:05:00] "; // 16 bytes

class ActivityLogTest : public ::testing::Test {
protected:
    void SetUp() override { log.SetClock([] { return At(1, 3, 9, 5, 0); }); }

    // Declaration order matters: path is computed from dir, and log is destroyed before dir.
    TempDir dir;
    std::string path = dir / "TOVEKMapUpdate.log";
    ActivityLog log;
};

TEST_F(ActivityLogTest, LineIsTimeStampThenTextAndIsOnDiskAtOnce)
{
    ASSERT_TRUE(log.Open(path));
    log.Write(1, "%s\n", "End of thread...");
    // Still open: the line must already have been flushed.
    EXPECT_EQ(ReadFile(path), std::string(kStamp) + "End of thread...\n");
}

TEST_F(ActivityLogTest, TimeStampIsMonthDayHourMinuteSecond)
{
    log.SetClock([] { return At(12, 31, 23, 59, 58); });
    ASSERT_TRUE(log.Open(path));
    log.Write(1, "%s\n", "x");
    EXPECT_EQ(ReadFile(path), "12/31 23:59:58] x\n");
}

TEST_F(ActivityLogTest, OpeningTruncatesSoTheFileHoldsOneRun)
{
    WriteFile(path, "an earlier run\n");
    ASSERT_TRUE(log.Open(path));
    EXPECT_EQ(ReadFile(path), "");
    log.Write(1, "%s\n", "first run");

    // The first log is still open here, so the second Open has to empty a file that another
    // ActivityLog has just written to.
    ActivityLog second;
    ASSERT_TRUE(second.Open(path));
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(ActivityLogTest, NothingIsWrittenBeforeOpenAfterAFailedOpenOrAboveTheLevel)
{
    log.Write(1, "%s\n", "before open");
    EXPECT_FALSE(log.Open(dir / "missing-folder/x.log"));
    log.Write(1, "%s\n", "after failed open");
    EXPECT_FALSE(platform::PathExists(dir / "missing-folder"));

    ASSERT_TRUE(log.Open(path));
    // The other tests write at level 1 and find their lines; level 2 is above what a newly built
    // log lets through, even though the file is open.
    log.Write(2, "%s\n", "above the level");
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(ActivityLogTest, WithoutAPathTheLogIsKelvaroLogBesideTheExecutable)
{
    const std::string beside = platform::ExecutableFolder() + "/kelvaro.log";
    ASSERT_TRUE(log.Open());
    log.Write(1, "%s\n", "here");
    EXPECT_EQ(ReadFile(beside), std::string(kStamp) + "here\n");
    // This log lies beside the executable and not in the temporary folder, so the test has to
    // remove it itself.
    std::remove(beside.c_str());
}

struct CutCase {
    const char* name;
    std::string text;
    std::string expectedLine;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class ActivityLogCutTest : public ActivityLogTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ActivityLogCutTest, WritesTheTextAsDataCutTo1023Bytes)
{
    ASSERT_TRUE(log.Open(path));
    log.Write(1, "%s\n", GetParam().text.c_str());
    EXPECT_EQ(ReadFile(path), GetParam().expectedLine);
}

const std::string kHangul = "가"; // three bytes in UTF-8

// The limit of 1023 bytes covers stamp, text and line break together. With 1006 letters the line
// is 16 + 1006 + 1 = 1023 and fits whole; with 1007 the stamp and text already fill it, so the
// line break is what gets lost.
INSTANTIATE_TEST_SUITE_P(
    Texts, ActivityLogCutTest,
    ::testing::Values(
        CutCase {"percent_signs_stay", "File download error : %d %s %n 100%", std::string(kStamp) + "File download error : %d %s %n 100%\n"},
        // 1100 characters: the text is cut to 1023 bytes, then the line to 1023 with its stamp.
        CutCase {"long_text", std::string(1100, 'a'), std::string(kStamp) + std::string(1023 - 16, 'a')},
        CutCase {"exactly_full_line", std::string(1023 - 16 - 1, 'b'), std::string(kStamp) + std::string(1006, 'b') + "\n"},
        CutCase {"one_byte_too_long", std::string(1007, 'c'), std::string(kStamp) + std::string(1007, 'c')},
        // 1007 bytes are left after the stamp; 335 Korean letters take 1005, the 336th would split.
        CutCase {"korean_not_split", [] { std::string s; for (int i = 0; i < 400; ++i) s += kHangul; return s; }(),
                 [] { std::string s = kStamp; for (int i = 0; i < 335; ++i) s += kHangul; return s; }()}),
    [](const ::testing::TestParamInfo<CutCase>& c) { return std::string(c.param.name); });

TEST_F(ActivityLogTest, LinesFromManyThreadsStayWhole)
{
    ASSERT_TRUE(log.Open(path));
    const std::string text(200, 'z');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                log.Write(1, "%s\n", text.c_str());
        });
    for (auto& writer : writers)
        writer.join();

    // All 4 * 200 = 800 lines are equal, so the order in which the threads get their turn does not
    // matter, while a torn, mixed or lost line changes the result.
    const std::string line = std::string(kStamp) + text + "\n";
    std::string expected;
    for (int i = 0; i < 800; ++i)
        expected += line;
    EXPECT_EQ(ReadFile(path), expected);
}

}  // namespace
