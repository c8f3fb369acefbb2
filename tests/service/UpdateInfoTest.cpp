/*
 * Pins down how UpdateInfo reads a JSON manifest and prints it: the tests feed text or a file in,
 * then compare the return code, the header fields and the dump. Text goes through
 * LoadManifestText, which answers 0 or 1 here; LoadManifest reads a file first and answers 3 when
 * it gets no content. Manifest and Dumped build matching input and output, so a table case can
 * spell out just the entries. One UpdateInfo lives through a whole test and its cases run on it in
 * turn, so leftovers of an earlier load would show.
 */
#include "UpdateInfo.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A manifest with Version "V" and TotalSize 10 around the given FileCount and "list".
std::string Manifest(const std::string& fileCount, const std::string& list)
{
    // Both arguments go in as raw JSON, neither quoted nor checked, so a case can pass a FileCount
    // such as 4000000000 or a list that is a text or an array.
    return R"({"Version":"V","TotalSize":10,"FileCount":)" + fileCount + R"(,"list":)" + list + "}";
}

// The dump of such a manifest with the given entry lines.
std::string Dumped(int fileCount, const std::string& lines)
{
    // An entry line reads [number] path : folder flag, size, digest. A folder has flag 1, size 0
    // and no digest, which leaves a space before the line end.
    return "Version : V\nTotalSize : 10\nFileCount : " + std::to_string(fileCount) + "\n\n" + lines;
}

class ManifestTest : public ::testing::Test {
protected:
    TempDir dir;
    // GoogleTest builds a new fixture per test, so loads follow one another within a test but not
    // between tests.
    UpdateInfo info;

    std::string Dump() const
    {
        // The dump goes through a real file of one fixed name, so a short dump after a long one
        // also shows that the old content is replaced.
        const std::string path = dir / "data.json.out";
        info.DumpManifest(path);
        return ReadFile(path);
    }
};

// A path joins the folder names with backslashes, and a folder comes before its contents: M, M\F1,
// M\S, M\S\f. Names sort as bytes, not as letters, so Z (5A) comes before a (61), and the Korean
// name, whose first UTF-8 byte is EA, comes last.
TEST_F(ManifestTest, ListsTheTreeDepthFirstInByteOrderAndDumpsIt)
{
    // The longest path that is accepted; 260 bytes are refused in the next test.
    const std::string longName(259, 'n');
    // Likewise 35 digest bytes fit and 36 do not.
    const std::string longDigest(35, 'd');
    // Sizes are reduced to 32 bits and read as signed: 4294967301 is 2^32 + 5 and gives 5, while
    // 3000000000 minus 2^32 gives -1294967296. A real is cut toward zero (12.7 gives 12), null
    // gives 0 and true gives 1. The FileCount in the dump is the number of entries filled, not the
    // number in the manifest: 4000000000 with one folder dumps 1, and 1.9 without a list dumps 0.
    const struct {
        const char* name;
        std::string manifest;
        std::string dump;
    } cases[] = {
        {"names in byte order, not in the order written",
         Manifest("4", R"({"b":{"value":[1,"bb"]},"가":{"value":[3,"kk"]},"a":{"value":[2,"aa"]},"Z":{"value":[4,"zz"]}})"),
         Dumped(4, "[1] Z : 0, 4, zz\n[2] a : 0, 2, aa\n[3] b : 0, 1, bb\n[4] 가 : 0, 3, kk\n")},
        {"every folder before its contents, folders and files mixed",
         Manifest("5", R"({"M":{"type":"D","S":{"type":"D","f":{"value":[3,"s3"]}},"F1":{"type":"F","value":[1,"m1"]}},"A":{"value":[0,"a0"]}})"),
         Dumped(5, "[1] A : 0, 0, a0\n[2] M : 1, 0, \n[3] M\\F1 : 0, 1, m1\n[4] M\\S : 1, 0, \n[5] M\\S\\f : 0, 3, s3\n")},
        {"a folder with only its type", Manifest("1", R"({"D":{"type":"D"}})"), Dumped(1, "[1] D : 1, 0, \n")},
        {"a member named type is never a child", Manifest("2", R"({"type":"D","a":{"type":"D","type ":{"type":"D"}}})"),
         Dumped(2, "[1] a : 1, 0, \n[2] a\\type  : 1, 0, \n")},
        {"a file with only a size", Manifest("1", R"({"f":{"value":[7]}})"), Dumped(1, "[1] f : 0, 7, \n")},
        {"a file with an empty value", Manifest("1", R"({"f":{"value":[]}})"), Dumped(1, "[1] f : 0, 0, \n")},
        {"later elements overwrite the digest", Manifest("1", R"({"f":{"value":[1,"first","second",3]}})"),
         Dumped(1, "[1] f : 0, 1, 3\n")},
        {"digests byte for byte", Manifest("1", R"({"f":{"value":[1,"D41D8CD98F00B204E9800998ECF8427E"]}})"),
         Dumped(1, "[1] f : 0, 1, D41D8CD98F00B204E9800998ECF8427E\n")},
        {"sizes keep their low 32 bits and dump signed",
         Manifest("6", R"({"a":{"value":[4294967301]},"b":{"value":[3000000000]},"c":{"value":[-1]},
                           "d":{"value":[12.7]},"e":{"value":[null]},"f":{"value":[true]}})"),
         Dumped(6, "[1] a : 0, 5, \n[2] b : 0, -1294967296, \n[3] c : 0, -1, \n[4] d : 0, 12, \n[5] e : 0, 0, \n[6] f : 0, 1, \n")},
        {"the longest path and digest",
         Manifest("1", "{\"" + longName + "\":{\"value\":[1,\"" + longDigest + "\"]}}"),
         Dumped(1, "[1] " + longName + " : 0, 1, " + longDigest + "\n")},
        // Entries that were never filled would be fetched with an empty path, so the count
        // follows the entries filled.
        {"a file without value gives no entry", Manifest("2", R"({"a":{"type":"F"},"b":{"value":[1,"x"]},"c":{"value":5}})"),
         Dumped(1, "[1] b : 0, 1, x\n")},
        {"another type is skipped with everything in it",
         Manifest("4", R"({"x":{"type":"X","in":{"value":[1,"y"]}},"..":{"type":"d"},"y":{"value":[2,"z"]}})"),
         Dumped(1, "[1] y : 0, 2, z\n")},
        {"FileCount far above the entries", Manifest("4000000000", R"({"a":{"type":"D"}})"), Dumped(1, "[1] a : 1, 0, \n")},
        {"no list", R"({"Version":"V","TotalSize":10,"FileCount":2})", Dumped(0, "")},
        {"a list that is a text", Manifest("2", R"("a")"), Dumped(0, "")},
        {"FileCount 0 and an empty list", Manifest("0", "{}"), Dumped(0, "")},
        {"comments allowed", "/* manifest */" + Manifest("1", "{\"a\":{\"type\":\"D\"} // folder\n}"), Dumped(1, "[1] a : 1, 0, \n")},
        {"header values as text and numbers", R"({"Version":2024.1,"TotalSize":18446744073709551615,"FileCount":1.9})",
         "Version : 2024.1\nTotalSize : 18446744073709551615\nFileCount : 0\n\n"},
        {"header values absent", R"({"list":{}})", "Version : \nTotalSize : 0\nFileCount : 0\n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(info.LoadManifestText(c.manifest), 0) << c.name;
        // After a good load list is non-null even when it has no entries; null is the mark of a
        // failed load.
        EXPECT_NE(info.list, nullptr) << c.name;
        EXPECT_EQ(Dump(), c.dump) << c.name;
    }
}

// A refused manifest gives 1, leaves no list and keeps the header of the last good load, even
// where the bad text has header values of its own: several cases say FileCount 2, yet 1 must stay.
TEST_F(ManifestTest, RefusesWhatCannotBeStoredSafelyAndKeepsTheHeader)
{
    const std::string good = Manifest("1", R"({"a":{"value":[1,"x"]}})");
    // The limits meet those of the accepting test: a TotalSize of 2^64 - 1 is taken there and 2^64
    // refused here. A size of 1e19 lies above the signed 64-bit maximum of about 9.22e18. Names
    // are checked part by part, with backslash and slash both as separators, so a/../../b is
    // refused just as a\..\..\b is. Path length counts the folders too: d, a backslash and 258
    // bytes make 260.
    const struct {
        const char* name;
        std::string manifest;
    } cases[] = {
        {"not JSON", "<html>404</html>"},
        {"cut off", R"({"FileCount":1,"list":{"a":)"},
        {"root an array", "[" + good + "]"},
        {"root a number", "7"},
        {"deep nesting", R"({"list":)" + std::string(100000, '[')},
        {"more entries than FileCount", Manifest("1", R"({"a":{"value":[1]},"b":{"value":[2]}})")},
        {"more entries than FileCount 0", Manifest("0", R"({"a":{"type":"D"}})")},
        {"a path of 260 bytes", Manifest("1", "{\"" + std::string(260, 'n') + "\":{\"type\":\"D\"}}")},
        {"a path of 260 bytes inside a folder",
         Manifest("2", "{\"d\":{\"type\":\"D\",\"" + std::string(258, 'n') + "\":{\"value\":[1]}}}")},
        {"a digest of 36 bytes", Manifest("1", "{\"a\":{\"value\":[1,\"" + std::string(36, 'd') + "\"]}}")},
        {"an overwritten digest of 36 bytes", Manifest("1", "{\"a\":{\"value\":[1,\"" + std::string(36, 'd') + "\",\"x\"]}}")},
        {"a list that is an array", Manifest("1", R"([{"value":[1,"x"]}])")},
        {"a member that is a number", Manifest("1", R"({"a":5})")},
        {"a member that is a text", Manifest("1", R"({"a":"D"})")},
        {"a member that is null", Manifest("1", R"({"a":null})")},
        {"a member that is an array", Manifest("1", R"({"a":[1,"x"]})")},
        {"a member inside a folder that is not an object", Manifest("2", R"({"d":{"type":"D","a":[]}})")},
        {"a file value that is an object", Manifest("1", R"({"f":{"value":{"g":{"value":[1]}}}})")},
        {"a type that is an array", Manifest("1", R"({"a":{"type":["D"]}})")},
        {"a size that is a text", Manifest("1", R"({"a":{"value":["12","x"]}})")},
        {"a size that is an array", Manifest("1", R"({"a":{"value":[[12],"x"]}})")},
        {"a size beyond 64 bits", Manifest("1", R"({"a":{"value":[1e19,"x"]}})")},
        {"a digest that is an object", Manifest("1", R"({"a":{"value":[1,{}]}})")},
        {"a Version that is an array", R"({"Version":["V"]})"},
        {"a TotalSize that is a text", R"({"TotalSize":"10"})"},
        {"a TotalSize that is negative", R"({"TotalSize":-1})"},
        {"a TotalSize of 2^64", R"({"TotalSize":18446744073709551616})"},
        {"a FileCount that is an object", R"({"FileCount":{}})"},
        {"a FileCount beyond 32 bits", R"({"FileCount":4294967296})"},
        {"a FileCount beyond 32 bits as a real", R"({"FileCount":4294967296.5})"},
        {"a parent part", Manifest("1", R"({"..":{"type":"D"}})")},
        {"a current part", Manifest("1", R"({".":{"value":[1]}})")},
        {"a parent part inside a name", Manifest("1", R"({"a\\..\\..\\b":{"value":[1]}})")},
        {"a parent part behind a slash", Manifest("1", R"({"a/../../b":{"value":[1]}})")},
        {"a parent part inside a folder", Manifest("2", R"({"d":{"type":"D","..":{"value":[1]}}})")},
        {"an absolute path", Manifest("1", R"({"\\etc":{"value":[1]}})")},
        {"an absolute path with a slash", Manifest("1", R"({"/etc":{"value":[1]}})")},
        {"an empty name", Manifest("1", R"({"":{"value":[1]}})")},
        {"an empty part", Manifest("1", R"({"a\\\\b":{"value":[1]}})")},
        {"a trailing backslash", Manifest("1", R"({"a\\":{"type":"D"}})")},
        {"a NUL inside a name", Manifest("1", R"({"a\u0000b":{"value":[1]}})")},
    };
    for (const auto& c : cases) {
        // Loads a good manifest before each bad one, so that list is non-null and the header is V,
        // 10, 1 at the start. Without it the checks below could pass on what an earlier case left
        // behind.
        ASSERT_EQ(info.LoadManifestText(good), 0);
        // Coming back at all is part of the check: 100000 open brackets could exhaust the stack of
        // a parser that recurses without a limit.
        EXPECT_EQ(info.LoadManifestText(c.manifest), 1) << c.name;
        EXPECT_EQ(info.list, nullptr) << c.name;
        EXPECT_EQ(info.Version, "V") << c.name;
        EXPECT_EQ(info.TotalSize, 10u) << c.name;
        EXPECT_EQ(info.FileCount, 1u) << c.name;
    }
}

// 3 stands for no content, 1 for content that is not a manifest. A NUL as the first byte counts as
// empty, because the text ends at the first NUL.
TEST_F(ManifestTest, FileMissingUnreadableOrEmptyGivesThree)
{
    const std::string path = dir / "data.json";
    const struct {
        const char* name;
        // A std::string built with its length, since a plain literal would end at the NUL: one NUL
        // and 15 characters of JSON make 16.
        std::string content;
    } files[] = {
        {"empty", ""},
        {"NUL first", std::string("\0{\"FileCount\":0}", 16)},
    };
    for (const auto& f : files) {
        WriteFile(path, f.content);
        EXPECT_EQ(info.LoadManifest(path), 3) << f.name;
    }
    EXPECT_EQ(info.LoadManifest(dir / "missing.json"), 3);
    // A folder exists at its path but cannot be read as a file, so testing for existence alone
    // would not give 3 here.
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    EXPECT_EQ(info.LoadManifest(dir / "folder"), 3);
    // The path that gave 3 above gives 1 once it holds text that is not JSON.
    WriteFile(path, "not json");
    EXPECT_EQ(info.LoadManifest(path), 1);
}

TEST_F(ManifestTest, LoadsTheFileUpToItsFirstNulAndEachLoadReplacesTheLast)
{
    const std::string path = dir / "data.json";
    // The bytes behind the NUL would break the JSON if they were parsed. The length 8 covers the
    // NUL and the seven letters after it.
    WriteFile(path, Manifest("2", R"({"a":{"type":"D"},"b":{"value":[5,"bb"]}})") + std::string("\0garbage", 8));
    ASSERT_EQ(info.LoadManifest(path), 0);
    EXPECT_EQ(Dump(), Dumped(2, "[1] a : 1, 0, \n[2] b : 0, 5, bb\n"));

    // This manifest has no TotalSize, and the dump shows 0 rather than the 10 of the load before:
    // an absent header value is reset, not carried over.
    WriteFile(path, R"({"Version":"W","FileCount":1,"list":{"c":{"value":[1,"cc"]}}})");
    ASSERT_EQ(info.LoadManifest(path), 0);
    EXPECT_EQ(Dump(), "Version : W\nTotalSize : 0\nFileCount : 1\n\n[1] c : 0, 1, cc\n");

    // A failed load frees the list and keeps the header; the dump then lists nothing.
    EXPECT_EQ(info.LoadManifest(dir / "missing.json"), 3);
    EXPECT_EQ(info.list, nullptr);
    EXPECT_EQ(Dump(), "Version : W\nTotalSize : 0\nFileCount : 1\n\n");
}

TEST_F(ManifestTest, DumpIsSkippedWhenItsFileCannotBeCreated)
{
    ASSERT_EQ(info.LoadManifestText(Manifest("1", R"({"a":{"type":"D"}})")), 0);
    info.DumpManifest(dir / "no-such-folder/data.json.out");
    // The folder is looked up in place of a result: stat must fail, which shows that the dump does
    // not create missing folders on its way.
    struct stat st {};
    EXPECT_NE(::stat((dir / "no-such-folder").c_str(), &st), 0);
}

}  // namespace
