#include "DownloadProgress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

constexpr uint64_t kKiB = 1024;

ProgressRecord Record(const char* name, uint32_t total, uint32_t count)
{
    ProgressRecord record;
    std::strncpy(record.name, name, sizeof record.name - 1);
    record.total = total;
    record.count = count;
    return record;
}

// Credits bytes as reports of a file large enough never to be complete.
void CreditBytes(DownloadProgress& progress, uint64_t bytes)
{
    constexpr uint64_t kReport = 1ull << 30;
    for (; bytes > kReport; bytes -= kReport)
        progress.CreditReport(Record("big.dat", UINT32_MAX, static_cast<uint32_t>(kReport)));
    progress.CreditReport(Record("big.dat", UINT32_MAX, static_cast<uint32_t>(bytes)));
}

// The page's timer, a second a tick.
class Ticks final {
public:
    DownloadProgress::Figures operator()(DownloadProgress& progress)
    {
        m_at += std::chrono::seconds(1);
        return progress.Tick(m_at);
    }

private:
    std::chrono::steady_clock::time_point m_at = std::chrono::steady_clock::now();
};

// The page places the number by its value (narrow below 10, wide at exactly 100), so the value
// is checked beside the rounded text.
TEST(DownloadProgressTest, PercentageTextAndValueFollowTheWholeKibCounts)
{
    const struct {
        const char* name;
        uint64_t total;
        uint64_t done;
        const char* text;
        float value;
    } cases[] = {
        {"nothing yet", 10000 * kKiB, 0, "0.0", 0.0f},
        {"9.99 rounds up but stays below 10", 10000 * kKiB, 999 * kKiB + 1023, "10.0", 9.99f},
        {"ten", 10000 * kKiB, 1000 * kKiB, "10.0", 10.0f},
        {"99.96 would round up to a 100 that is not true yet", 10000 * kKiB, 9996 * kKiB, "99.9", 99.9f},
        {"bytes short of the last KiB are not all", 10000 * kKiB + 5, 10000 * kKiB, "99.9", 99.9f},
        {"all", 10000 * kKiB, 10000 * kKiB, "100.0", 100.0f},
        {"beyond 4 GiB", 20 * kKiB * kKiB * kKiB, 5 * kKiB * kKiB * kKiB, "25.0", 25.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadProgress progress;
        progress.Start(c.total, 1);
        CreditBytes(progress, c.done);
        progress.FinishEntry();
        progress.SetChecked(true);
        const auto figures = progress.Tick();
        ASSERT_TRUE(figures.percent.has_value());
        EXPECT_EQ(*figures.percent, c.text);
        EXPECT_FLOAT_EQ(figures.percentValue, c.value);
    }
}

// 100.0 is shown only once the download is complete, every byte counted and checked on the stick;
// anything short of it shows at most 99.9, however close the count comes, and the percentage, the
// overall bar and the remaining size describe the same count.
TEST(DownloadProgressTest, AnythingShortOfCompleteShowsAtMostNinetyNineNine)
{
    constexpr uint64_t kTotalKiB = 671089;
    const struct {
        const char* name;
        uint64_t done;
        bool entryFinished;
        bool checked;
        const char* text;
        const char* remain;
    } cases[] = {
        {"99.99999 %: one KiB short", (kTotalKiB - 1) * kKiB, true, true, "99.9", "0.00 / 0.64 (GB)"},
        {"a file smaller than 0.05 % of the set missing", (kTotalKiB - 300) * kKiB, true, true, "99.9",
         "0.00 / 0.64 (GB)"},
        {"every byte, but an entry not finished", kTotalKiB * kKiB, false, true, "99.9", "0.00 / 0.64 (GB)"},
        {"every byte, but not yet read back from the stick", kTotalKiB * kKiB, true, false, "99.9", "0.00 / 0.64 (GB)"},
        {"complete", kTotalKiB * kKiB, true, true, "100.0", "0.00 / 0.64 (GB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadProgress progress;
        progress.Start(kTotalKiB * kKiB, 1);
        CreditBytes(progress, c.done);
        if (c.entryFinished)
            progress.FinishEntry();
        progress.SetChecked(c.checked);
        for (const auto& figures : {progress.Count(), progress.Tick()}) {
            EXPECT_EQ(figures.percent.value_or(c.text), c.text);
            EXPECT_EQ(figures.totalBarPos, c.done / kKiB);
            EXPECT_EQ(figures.remain, c.remain);
        }
    }
}

// The page draws exactly 100 in its widest box. For many totals the division of the whole count
// by itself in single precision misses 100 by a rounding (671089 KiB gives 99.9999924), so that
// every byte in is taken to be exactly 100.
TEST(DownloadProgressTest, EveryByteInIsExactlyAHundredWhateverTheTotal)
{
    for (const uint64_t totalKiB : {uint64_t {671089}, uint64_t {671091}, uint64_t {10000}}) {
        SCOPED_TRACE(totalKiB);
        DownloadProgress progress;
        progress.Start(totalKiB * kKiB, 1);
        CreditBytes(progress, totalKiB * kKiB);
        progress.FinishEntry();
        progress.SetChecked(true);
        const auto figures = progress.Tick();
        EXPECT_EQ(figures.percentValue, 100.0f);
        EXPECT_EQ(figures.percent, "100.0");
    }
}

TEST(DownloadProgressTest, PercentageIsWrittenOnlyWhenItChangesAndSurvivesARestart)
{
    DownloadProgress progress;
    progress.Start(100 * kKiB, 1);
    EXPECT_EQ(progress.Tick().percent, "0.0"); // the first is always written
    EXPECT_FALSE(progress.Tick().percent.has_value());
    CreditBytes(progress, 50 * kKiB);
    EXPECT_EQ(progress.Tick().percent, "50.0");
    // A new download starting at 0 shows 0.0 again, since the last text was 50.0.
    progress.Start(100 * kKiB, 1);
    EXPECT_EQ(progress.Tick().percent, "0.0");
}

TEST(DownloadProgressTest, RemainingSizeSpeedAndTimeOfOneSample)
{
    const struct {
        const char* name;
        uint64_t total;
        uint64_t sample; // bytes credited since the last tick
        const char* remain;
        const char* speed;
        const char* time;
    } cases[] = {
        {"just below an hour", 3600 * kKiB * kKiB, kKiB * kKiB, "3.51 / 3.52 (GB)", "1.00 MB/Sec", "59 Min 59 Sec"},
        {"an hour", 3601, 1, "0.00 / 0.00 (GB)", "0.00 MB/Sec", "01:00:00"},
        {"hours, minutes, seconds", 7262 * 2048, 2048, "0.01 / 0.01 (GB)", "0.00 MB/Sec", "02:01:01"},
        {"20 GiB at 1 MiB a second", 20 * kKiB * kKiB * kKiB, kKiB * kKiB, "20.00 / 20.00 (GB)", "1.00 MB/Sec",
         "05:41:19"},
        {"20 GiB at 25 MiB a second", 20 * kKiB * kKiB * kKiB, 25 * kKiB * kKiB, "19.98 / 20.00 (GB)", "25.00 MB/Sec",
         "13 Min 38 Sec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadProgress progress;
        Ticks tick;
        progress.Start(c.total, 1);
        tick(progress);
        CreditBytes(progress, c.sample);
        const auto figures = tick(progress);
        EXPECT_EQ(figures.remain, c.remain);
        EXPECT_EQ(figures.speed, c.speed);
        EXPECT_EQ(figures.time, c.time);
    }
}

// Speed and time hold while paused or while a found file is checked; the rates start afresh
// after, so that the seconds spent so count neither as bytes nor as time.
TEST(DownloadProgressTest, SpeedAndTimeHoldWhilePausedOrVerifyingAndTheRatesStartAfreshAfter)
{
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "verifying");
        DownloadProgress progress;
        Ticks tick;
        progress.Start(1000 * kKiB * kKiB, 1);
        tick(progress);
        CreditBytes(progress, kKiB * kKiB);
        EXPECT_EQ(tick(progress).speed, "1.00 MB/Sec");
        paused ? progress.SetPaused(true) : progress.SetVerifying(true);
        CreditBytes(progress, kKiB * kKiB);
        for (int held = 0; held < 3; ++held) {
            const auto figures = tick(progress);
            EXPECT_FALSE(figures.speed.has_value());
            EXPECT_FALSE(figures.time.has_value());
            EXPECT_EQ(figures.remain, "0.97 / 0.98 (GB)"); // the size still follows the count
        }
        paused ? progress.SetPaused(false) : progress.SetVerifying(false);
        EXPECT_FALSE(tick(progress).speed.has_value());
        CreditBytes(progress, 4 * kKiB * kKiB);
        EXPECT_EQ(tick(progress).speed, "4.00 MB/Sec");
    }
}

TEST(DownloadProgressTest, CountThatWentBackShowsNoSpeedAndStartsTheNextSampleThere)
{
    DownloadProgress progress;
    Ticks tick;
    progress.Start(100 * kKiB * kKiB, 2);
    tick(progress);
    CreditBytes(progress, 3 * kKiB * kKiB);
    tick(progress);
    progress.TakeBackFile();
    EXPECT_FALSE(tick(progress).speed.has_value());
    CreditBytes(progress, kKiB * kKiB);
    EXPECT_EQ(tick(progress).speed, "1.00 MB/Sec");
}

TEST(DownloadProgressTest, TotalBelowOneKibShowsZeroUntilEveryEntryIsFinished)
{
    DownloadProgress progress;
    progress.Start(1000, 2);
    EXPECT_EQ(progress.Tick().percent, "0.0");
    progress.CreditReport(Record("a.txt", 1000, 1000));
    progress.FinishEntry();
    auto figures = progress.Tick();
    EXPECT_FALSE(figures.percent.has_value()); // still 0.0
    EXPECT_FALSE(figures.complete);
    progress.FinishEntry();
    figures = progress.Tick();
    EXPECT_FALSE(figures.percent.has_value()); // still 0.0 until checked on the stick
    EXPECT_TRUE(figures.complete);
    progress.SetChecked(true);
    figures = progress.Tick();
    EXPECT_EQ(figures.percent, "100.0");
    EXPECT_EQ(figures.percentValue, 100.0f);

    // An empty manifest is complete at the first tick.
    progress.Start(0, 0);
    EXPECT_TRUE(progress.Tick().complete);
}

TEST(DownloadProgressTest, CreditTellsTheFirstReportOfAFileAndTheMomentItsBytesAreAllIn)
{
    DownloadProgress progress;
    progress.Start(1 << 20, 3);
    auto credit = progress.CreditReport(Record("a.dat", 300 * kKiB, 100 * kKiB));
    EXPECT_TRUE(credit.firstOfFile);
    EXPECT_FALSE(credit.fileComplete);
    EXPECT_EQ(credit.fileBarMax, 300u);
    EXPECT_EQ(credit.fileBarPos, 100u);
    EXPECT_EQ(progress.Count().totalBarPos, 100u);
    credit = progress.CreditReport(Record("a.dat", 300 * kKiB, 200 * kKiB));
    EXPECT_FALSE(credit.firstOfFile);
    EXPECT_TRUE(credit.fileComplete);
    EXPECT_EQ(credit.fileBarPos, 300u);
    EXPECT_EQ(progress.Count().totalBarPos, 300u);
    progress.FinishEntry();
    // An empty file is all in with its first report.
    credit = progress.CreditReport(Record("empty.dat", 0, 0));
    EXPECT_TRUE(credit.firstOfFile);
    EXPECT_TRUE(credit.fileComplete);
}

TEST(DownloadProgressTest, CreditsStopAtTheTotalAndCompletionWaitsForTheLastEntry)
{
    // A manifest whose total is below the sum of its files.
    DownloadProgress progress;
    progress.Start(150, 2);
    progress.CreditReport(Record("a.dat", 100, 100));
    progress.FinishEntry();
    progress.CreditReport(Record("b.dat", 100, 80));
    EXPECT_EQ(progress.DoneBytes(), 150u);
    EXPECT_FALSE(progress.Complete());
    EXPECT_FALSE(progress.Tick().complete);
    progress.CreditReport(Record("b.dat", 100, 20));
    EXPECT_EQ(progress.DoneBytes(), 150u);
    progress.FinishEntry();
    EXPECT_TRUE(progress.Tick().complete);
}

// A finished file that came back wrong from the stick is written again: until it is finished
// again the download is not complete, and its bytes are counted once in the end.
TEST(DownloadProgressTest, AFinishedFileTakenBackCountsAgainOnlyOnceWrittenAgain)
{
    DownloadProgress progress;
    progress.Start(300, 2);
    progress.CreditReport(Record("a.dat", 100, 100));
    progress.FinishEntry();
    progress.CreditReport(Record("b.dat", 200, 200));
    progress.FinishEntry();
    ASSERT_TRUE(progress.Complete());

    progress.TakeBackFinished(100);
    EXPECT_EQ(progress.DoneBytes(), 200u);
    EXPECT_EQ(progress.FinishedEntries(), 1u);
    EXPECT_FALSE(progress.Tick().complete);
    EXPECT_TRUE(progress.CreditReport(Record("a.dat", 100, 100)).firstOfFile);
    progress.FinishEntry();
    EXPECT_EQ(progress.DoneBytes(), 300u);
    EXPECT_TRUE(progress.Tick().complete);
}

TEST(DownloadProgressTest, TakeBackRemovesExactlyWhatTheCurrentFileAdded)
{
    const struct {
        const char* name;
        uint32_t credited; // by reports of the current file, of 1000 bytes
    } cases[] = {
        {"part of the file", 400},
        {"the whole file, after which the file counter starts afresh", 1000},
        {"more than the file, from a server that sent too much", 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadProgress progress;
        progress.Start(10000, 3);
        progress.CreditReport(Record("done.dat", 500, 500));
        progress.FinishEntry();
        for (uint32_t sent = 0; sent < c.credited; sent += 200)
            progress.CreditReport(Record("current.dat", 1000, 200));
        progress.TakeBackFile();
        EXPECT_EQ(progress.DoneBytes(), 500u);
        // What comes next is the first report of the file again.
        EXPECT_TRUE(progress.CreditReport(Record("current.dat", 1000, 300)).firstOfFile);
        EXPECT_EQ(progress.DoneBytes(), 800u);
        progress.FinishEntry();
        progress.TakeBackFile(); // nothing of a finished entry goes back
        EXPECT_EQ(progress.DoneBytes(), 800u);
    }
}

}  // namespace

namespace {

// The remaining time foresees what the stick still has to do: onto a stick that writes 10 MiB
// and reads 20 MiB a second, 100 MiB of a 300 MiB set fetched at the stick's pace, and the end's
// scratch of 256 MiB ahead, 200 + 256 MiB are to be written and 300 MiB read back; during the
// end, what the end says it has left, at the stick's rates, and the speed is the stick's.
TEST(DownloadProgressTest, TheRemainingTimeCountsWhatTheStickStillHasToDoTheEndIncluded)
{
    constexpr uint64_t kMiB = kKiB * kKiB;
    DownloadProgress progress;
    Ticks tick;
    progress.Start(300 * kMiB, 1);
    StickWork& work = *progress.Work();
    work.scratchBytes = 256 * kMiB;
    tick(progress);
    DownloadProgress::Figures figures;
    for (int second = 0; second < 10; ++second) {
        CreditBytes(progress, 10 * kMiB);
        work.written += 10 * kMiB;
        figures = tick(progress);
    }
    // The stick has only written so far: its reading is taken for twice its writing.
    EXPECT_EQ(figures.time, "01 Min 00 Sec"); // (200 + 256) / 10 + 300 / 20 = 45.6 + 15 s
    for (int second = 0; second < 4; ++second) {
        work.read += 20 * kMiB;
        figures = tick(progress);
    }
    EXPECT_EQ(figures.time, "00 Min 56 Sec"); // (200 + 256) / 10 + 220 / 20 = 45.6 + 11 s

    CreditBytes(progress, 200 * kMiB);
    work.ending = true;
    work.endWritesLeft = 100 * kMiB;
    work.endReadsLeft = 200 * kMiB;
    work.written += 10 * kMiB;
    figures = tick(progress);
    EXPECT_EQ(figures.time, "00 Min 20 Sec"); // 100 / 10 + 200 / 20
    EXPECT_EQ(figures.remain, "0.29 / 0.29 (GB)");
    ASSERT_TRUE(figures.speed.has_value());
    EXPECT_NE(*figures.speed, "0.00 MB/Sec");
}

}  // namespace
