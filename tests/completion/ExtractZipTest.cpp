/*
 * Builds zip archives from tables of entries, runs ExtractZip on them and compares the result code
 * and the resulting folder trees with what each row expects. Each round works in a fresh temporary
 * folder, so no row sees what another left. The first test covers the kinds of entries and paths,
 * the second unreadable input and a missing target folder, the third the caps on entries, expanded
 * size and archive size. Refused archives mostly start with a harmless file, so that an extraction
 * which stops half-way shows up as a tree that is not empty.
 */
#include "CodeArchive.h"
#include "FolderTree.h"
#include "TempDir.h"
#include "TestZip.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

namespace {

using Kind = ZipItem::Kind;
using Tree = std::map<std::string, std::string>;

// "@OUT@" in a name, a link target or an expected tree stands for the folder beside FSC that no
// extraction may touch.
std::string Expand(std::string text, const std::string& outside)
{
    // The search resumes where the replacement begins, so outside must not itself contain the
    // token, or the loop would never end. The 5 is the length of "@OUT@".
    for (size_t at = text.find("@OUT@"); at != std::string::npos; at = text.find("@OUT@", at))
        text.replace(at, 5, outside);
    return text;
}

// One row: the archive to build, the state to set up before extraction and the state expected
// after it. Only names and contents of items and the contents in fsc are expanded; the paths in
// fsc and the whole of outside are compared as written.
struct ExtractCase {
    const char* title;
    std::vector<ZipItem> items;
    // 0 for success, otherwise the exact errno value that ExtractZip must return.
    int result;
    Tree fsc;                                          // FSC afterwards
    Tree outside;                                      // the folder beside it afterwards
    // Runs after both folders exist and before the extraction, to plant links that are already in
    // FSC. Rows that leave it out start with an empty FSC.
    std::function<void(const std::string& fsc, const std::string& outside)> prepare = nullptr;
};

// The file written first in every refused archive: a refusal must come before anything is written.
const ZipItem kFirst {Kind::File, "FIRST.TXT", "first"};

TEST(ExtractZipTest, WritesOnlyFilesAndFoldersInsideTheFolderAndRefusesEverythingElseWhole)
{
    // Read before any extraction, because the hard link row names this file; the comparison after
    // the loop shows whether its content changed.
    const std::string passwd = ReadFile("/etc/passwd");
    const ExtractCase cases[] = {
        {"nested folders, implied folders and a leading ./",
         {{Kind::Folder, "A/"}, {Kind::Folder, "A/B/"}, {Kind::File, "A/B/C/D.TXT", "d"},
          {Kind::File, "./TOP.TXT", "t"}, {Kind::File, "EMPTY.TXT", ""}},
         0,
         {{"A/", ""}, {"A/B/", ""}, {"A/B/C/", ""}, {"A/B/C/D.TXT", "d"}, {"TOP.TXT", "t"}, {"EMPTY.TXT", ""}},
         {}},
        {"a Korean name marked UTF-8", {{Kind::File, "인증/코드.TXT", "k"}}, 0, {{"인증/", ""}, {"인증/코드.TXT", "k"}}, {}},
        {"a Korean name in code page 949, unmarked",
         {{Kind::File, "\xc0\xce\xc1\xf5\xc4\xda\xb5\xe5.TXT", "cp", false}},
         0,
         {{"인증코드.TXT", "cp"}},
         {}},
        {"backslashes separate folders", {{Kind::File, "CODE\\KEY.TXT", "key"}}, 0, {{"CODE/", ""}, {"CODE/KEY.TXT", "key"}}, {}},
        {"a hard link to /etc/passwd arrives as an empty file of its own",
         {{Kind::HardLink, "passwd", "/etc/passwd"}},
         0,
         {{"passwd", ""}},
         {}},
        {"an absolute path", {kFirst, {Kind::File, "@OUT@/abs.txt", "x"}}, EPERM, {}, {}},
        {"a leading ..", {kFirst, {Kind::File, "../escape.txt", "x"}}, EPERM, {}, {}},
        {"a .. deeper down", {kFirst, {Kind::File, "a/../../x.txt", "x"}}, EPERM, {}, {}},
        {"a .. between backslashes", {kFirst, {Kind::File, "CODE\\..\\..\\x.txt", "x"}}, EPERM, {}, {}},
        {"a symlink leading out, then a file through it",
         {kFirst, {Kind::Symlink, "link", "@OUT@"}, {Kind::File, "link/planted.txt", "x"}},
         EPERM,
         {},
         {}},
        {"a symlink leading inside",
         {kFirst, {Kind::Symlink, "KEY.LNK", "FIRST.TXT"}},
         EPERM,
         {},
         {}},
        {"a device node", {kFirst, {Kind::CharDevice, "null"}}, EPERM, {}, {}},
        {"a fifo arrives as an empty file: libarchive reads zip fifos as files",
         {{Kind::Fifo, "pipe"}},
         0,
         {{"pipe", ""}},
         {}},
        {"a socket", {kFirst, {Kind::Socket, "sock"}}, EPERM, {}, {}},
        {"a link already in FSC where the archive has a folder",
         {{Kind::File, "CODE/ACTIVATION.TXT", "x"}},
         ENOTDIR,
         {{"CODE", "-> @OUT@"}},
         {},
         [](const std::string& fsc, const std::string& outside) {
             // If the extraction followed this link, ACTIVATION.TXT would land in the outside
             // folder, whose tree is expected to stay empty.
             std::filesystem::create_directory_symlink(outside, fsc + "/CODE");
         }},
        {"a link already in FSC where the archive has a file: replaced, its target untouched",
         {{Kind::File, "AUTH.KEY", "new"}},
         0,
         {{"AUTH.KEY", "new"}},
         {{"victim", "keep"}},
         [](const std::string& fsc, const std::string& outside) {
             // Writing through the link would turn "keep" into "new" in the victim. The row
             // therefore expects a regular file in FSC and the old content outside.
             WriteFile(outside + "/victim", "keep");
             std::filesystem::create_symlink(outside + "/victim", fsc + "/AUTH.KEY");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const TempDir root;
        const std::string fsc = root / "FSC";
        // A sibling of FSC, so one ".." too many, as in "../escape.txt", lands in root itself,
        // where neither folder's tree would show it. The entry count at the end of the round
        // catches that.
        const std::string outside = root / "outside";
        std::filesystem::create_directory(fsc);
        std::filesystem::create_directory(outside);
        if (c.prepare)
            c.prepare(fsc, outside);
        // A copy, since the rows are const and the outside path is a new one in each round. For a
        // symlink, content holds its target, which is why it is expanded as well.
        std::vector<ZipItem> items = c.items;
        for (auto& item : items) {
            item.name = Expand(item.name, outside);
            item.content = Expand(item.content, outside);
        }
        ASSERT_TRUE(WriteZip(root / "archive.zip", items));

        EXPECT_EQ(ExtractZip(root / "archive.zip", fsc), c.result);

        Tree expected;
        for (const auto& [path, content] : c.fsc)
            expected[path] = Expand(content, outside);
        EXPECT_EQ(FolderTree(fsc), expected);
        EXPECT_EQ(FolderTree(outside), c.outside);
        // The 3 are "FSC/", "outside/" and "archive.zip". With CODE/KEY.TXT extracted, FSC holds 2
        // entries and outside none, so root must list 5; a sixth would be a stray file.
        EXPECT_EQ(FolderTree(root.Path()).size(), FolderTree(fsc).size() + FolderTree(outside).size() + 3)
            << "something landed beside FSC";
    }
    EXPECT_EQ(ReadFile("/etc/passwd"), passwd);
}

TEST(ExtractZipTest, FailsOnAnArchiveItCannotReadOrAFolderThatIsNotThere)
{
    const TempDir root;
    WriteFile(root / "garbage.zip", "this is not a zip archive");
    ASSERT_TRUE(WriteZip(root / "good.zip", {{Kind::File, "A.TXT", "a"}}));
    // Only failure is asked for here, as no particular code is promised for an archive that cannot
    // be read.
    EXPECT_NE(ExtractZip(root / "garbage.zip", root.Path()), 0);
    EXPECT_NE(ExtractZip(root / "missing.zip", root.Path()), 0);
    // The archive is good, so ENOENT comes from the target: ExtractZip does not create the folder
    // it extracts into.
    EXPECT_EQ(ExtractZip(root / "good.zip", root / "missing"), ENOENT);
}

// An archive too large, with too many entries or expanding to too much is refused whole, before
// anything is written; one just inside every cap is extracted.
TEST(ExtractZipTest, AnArchiveBeyondItsCapsIsRefusedBeforeAnythingIsWritten)
{
    // Counts kFirst as the first entry, so files(10000) gives FIRST.TXT and CODE/1.TXT to
    // CODE/9999.TXT. The archive has no entry for CODE itself; extraction creates that folder,
    // hence the expected 10000 + 1, and it does not count towards the cap.
    const auto files = [](size_t count) {
        std::vector<ZipItem> items {kFirst};
        for (size_t i = 1; i < count; ++i)
            items.push_back({Kind::File, "CODE/" + std::to_string(i) + ".TXT", "c"});
        return items;
    };
    const struct {
        const char* title;
        std::function<bool(const std::string& zip)> write;
        int result;
        size_t written; // entries in FSC afterwards, folders included
    } cases[] = {
        {"10,000 entries", [&](const std::string& zip) { return WriteZip(zip, files(10000)); }, 0, 10000 + 1},
        {"10,001 entries", [&](const std::string& zip) { return WriteZip(zip, files(10001)); }, EFBIG, 0},
        {"a small zip expanding past 256 MiB",
         [](const std::string& zip) {
             // The 5 bytes of "first" are taken off so that both files together make 268,435,457
             // bytes, one more than 256 MiB. BOMB.BIN alone stays 4 bytes below the cap, so the
             // row passes only if the sizes of all entries are added up.
             return WriteZip(zip, {kFirst, {Kind::File, "BOMB.BIN", std::string((256u << 20) + 1 - 5, '\0')}}, true);
         },
         EFBIG, 0},
        {"a zip larger than 64 MiB",
         [](const std::string& zip) {
             WriteFile(zip, "");
             // Grows the empty file to 67,108,865 bytes, one past 64 MiB, without writing that
             // much data. It holds no zip structure at all, so EFBIG here means that the size is
             // judged before the content.
             std::filesystem::resize_file(zip, (64u << 20) + 1);
             return true;
         },
         EFBIG, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const TempDir root;
        const std::string fsc = root / "FSC";
        std::filesystem::create_directory(fsc);
        ASSERT_TRUE(c.write(root / "archive.zip"));
        EXPECT_EQ(ExtractZip(root / "archive.zip", fsc), c.result);
        // For a refused archive this is 0, so neither FIRST.TXT nor an empty CODE folder may be
        // left behind.
        EXPECT_EQ(FolderTree(fsc).size(), c.written);
    }
}

}  // namespace
