/*
 * Checks reading and writing of the [TOVEK] section of an ini file, with the file's exact bytes
 * compared after a write. Tests either put a prepared file in the temporary folder and read it
 * through SettingsFile, or write through it and look at the file. Reads fall back to an empty text
 * or 0, and single writes report a negative error number. Writes must leave foreign sections,
 * comments, line ends and the file mode as they were.
 */
#include "SettingsFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "tovek.ini";
    // Built from path, which is built from dir, so these three members must stay in this order.
    SettingsFile settings {path};

    // The starting values differ from the defaults that ReadAll gives, so an output it left
    // untouched would show up as "unset" or -1.
    struct Values {
        std::string vin = "unset";
        int32_t exitProgram = -1;
        int32_t exitSystem = -1;
    };
    Values Read() const
    {
        Values v;
        settings.ReadAll(v.vin, v.exitProgram, v.exitSystem);
        return v;
    }
};

TEST_F(SettingsFileTest, MissingFileReadsAsDefaults)
{
    const Values v = Read();
    EXPECT_EQ(v.vin, "");
    EXPECT_EQ(v.exitProgram, 0);
    EXPECT_EQ(v.exitSystem, 0);
}

TEST_F(SettingsFileTest, WriteCreatesFileAndSectionAndReadsBack)
{
    settings.WriteAll("KMH1234", 1, 0);
    EXPECT_EQ(ReadFile(path), "[TOVEK]\nVIN=KMH1234\nExitProgram=1\nExitSystem=0\n");
    const Values v = Read();
    EXPECT_EQ(v.vin, "KMH1234");
    EXPECT_EQ(v.exitProgram, 1);
    EXPECT_EQ(v.exitSystem, 0);
}

TEST_F(SettingsFileTest, StoredVinLongerThanSevenIsCut)
{
    WriteFile(path, "[TOVEK]\nVIN=ABCDEFGHIJ\n");
    EXPECT_EQ(Read().vin, "ABCDEFG");
}

TEST_F(SettingsFileTest, GetIntConvertsLikeAtol)
{
    // Blanks and a sign may lead, and conversion stops at the first character that is no digit:
    // "12abc" gives 12, "0x10" gives 0 and "- 3" gives 0. Surrounding quotes are dropped first,
    // and numbers beyond 32 bits stop at the nearest limit.
    const struct {
        const char* stored;
        int32_t expected;
    } cases[] = {
        {"abc", 0},          {"  1", 1},       {"12abc", 12},   {"-5", -5},        {"+7", 7},
        {"", 0},             {"- 3", 0},       {"0x10", 0},     {"\"42\"", 42},    {"2147483647", 2147483647},
        {"99999999999", 2147483647},            {"-99999999999", -2147483647 - 1},
        // only 31 characters are read: the 32nd digit is never seen
        {"0000000000000000000000000000009", 9}, {"00000000000000000000000000000009", 0},
    };
    for (const auto& c : cases) {
        WriteFile(path, std::string("[TOVEK]\nExitProgram=") + c.stored + "\n");
        EXPECT_EQ(settings.GetInt("ExitProgram"), c.expected) << "stored: " << c.stored;
    }
    EXPECT_EQ(settings.GetInt("Missing"), 0);
}

TEST_F(SettingsFileTest, WriteKeepsOtherSectionsKeysAndLinesAndReplacesTheKey)
{
    WriteFile(path,
              "; kept comment\n"
              "[Other]\nVIN=OTHER99\nExitProgram=5\n\n"
              "[tovek]\nvin=OLD0000\nColour=blue\n\n"
              "[Last]\nx=1\n");
    // Section and key names match in any letter case. The header stays as it was spelled, the old
    // key's line is replaced in place, and missing keys go after the section's last key, before
    // the blank line that ends it.
    settings.WriteAll("NEW1234", 1, 1);
    EXPECT_EQ(ReadFile(path),
              "; kept comment\n"
              "[Other]\nVIN=OTHER99\nExitProgram=5\n\n"
              "[tovek]\nVIN=NEW1234\nColour=blue\nExitProgram=1\nExitSystem=1\n\n"
              "[Last]\nx=1\n");
    EXPECT_EQ(Read().vin, "NEW1234");
}

TEST_F(SettingsFileTest, SectionIsAppendedToAFileWithoutIt)
{
    // The last line has no line break and the file uses CRLF. The writer has to end that line
    // first, or the header would run into it, and has to carry on with the same line ends.
    WriteFile(path, "[Other]\r\nkey=value");
    EXPECT_EQ(settings.SetInt("ExitSystem", 1), 0);
    EXPECT_EQ(ReadFile(path), "[Other]\r\nkey=value\r\n[TOVEK]\r\nExitSystem=1\r\n");
}

TEST_F(SettingsFileTest, WriteReplacesTheFileWholeAndKeepsItsMode)
{
    WriteFile(path, "[TOVEK]\nVIN=A\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    settings.WriteAll("B", 0, 0);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int files = 0;
    // Counts what is in the folder after the write; anything beside the ini file itself would
    // raise the count above 1.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
}

TEST_F(SettingsFileTest, FailuresAreSilentAndLeaveNothing)
{
    SettingsFile nowhere(dir / "missing/tovek.ini");
    EXPECT_EQ(nowhere.SetInt("ExitProgram", 1), -ENOENT);
    nowhere.WriteAll("X", 1, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // A folder where the file should be: reads give defaults, writes fail.
    std::filesystem::create_directory(path);
    EXPECT_EQ(Read().vin, "");
    EXPECT_EQ(settings.GetInt("ExitProgram"), 0);
    EXPECT_LT(settings.SetInt("ExitProgram", 1), 0);
}

TEST_F(SettingsFileTest, ValueWithALineBreakIsRefusedRatherThanSplitIntoKeys)
{
    // Written as it stands, this text would put ExitSystem=1 on a line of its own, and the last
    // check would read 1 instead of 0.
    settings.WriteAll("A\nExitSystem=1", 0, 0);
    EXPECT_EQ(Read().vin, "");
    EXPECT_EQ(settings.GetInt("ExitSystem"), 0);
}

}  // namespace
