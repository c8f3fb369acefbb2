#include "IntegrityCheck.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

ManifestEntry EntryWithMd5(const char* md5)
{
    ManifestEntry entry;
    std::strncpy(entry.md5, md5, sizeof entry.md5 - 1);
    return entry;
}

// The digest of "abc".
constexpr const char* kAbc = "900150983cd24fb0d6963f7d28e17f72";

TEST(IntegrityCheckTest, TheManifestTextIsComparedAsAPrefixWithoutCaseInItsHexLetters)
{
    const struct {
        const char* md5;
        bool passes;
    } cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72", true},
        {"900150983CD24FB0D6963F7D28E17F72", true},
        {"900150983Cd24fB0", true},  // only as many characters as the manifest gives
        {"", true},                  // nothing to compare
        {"900150983cd24fb0d6963f7d28e17f73", false},
        {"900150983cd24fb0d6963f7d28e17f72 ", false}, // longer than any digest
        {"900150983cd24fb0d6963f7d28e17f7", true},
        {"900150983bd24fb0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.md5);
        EXPECT_EQ(DigestMatchesEntry(kAbc, EntryWithMd5(c.md5)), c.passes);
    }
}

TEST(IntegrityCheckTest, VerifyDigestsTheFileAndFailsAFileThatCannotBeRead)
{
    TempDir dir;
    WriteFile(dir / "abc", "abc");
    Md5Digest digest;
    size_t blocks = 0;
    EXPECT_TRUE(VerifyEntryFile(dir / "abc", EntryWithMd5("900150983CD24FB0D6963F7D28E17F72"), digest,
                                [&](size_t) { ++blocks; return true; }));
    EXPECT_EQ(blocks, 1u);
    EXPECT_FALSE(VerifyEntryFile(dir / "abc", EntryWithMd5("d41d8cd98f00b204e9800998ecf8427e"), digest));
    // Even an empty digest text does not pass a file that is not there, nor a folder.
    EXPECT_FALSE(VerifyEntryFile(dir / "missing", EntryWithMd5(""), digest));
    EXPECT_FALSE(VerifyEntryFile(dir.Path(), EntryWithMd5(""), digest));
}

}  // namespace
