/*
 * Fetches code archives from the demo service into a folder that plays the stick, and checks the
 * files that land there, the outcome reported and what stays behind. Fetch() calls
 * FetchCodeArchive, returns its code and copies the rest of the outcome into the fixture for the
 * test to compare. The table tests rebuild the stick folder and clear the collected texts before
 * each case. A second folder beside the stick shows whether anything was written outside it.
 */
#include "CodeArchive.h"
#include "DemoService.h"
#include "FolderTree.h"
#include "TempDir.h"
#include "TestZip.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

namespace {

using Tree = std::map<std::string, std::string>;

// What the demo service's archive for A123456 holds.
const Tree kDemoArchive = {
    {"AUTH.KEY", "VIN=A123456\nKEY=2024.05-DEMO\n"},
    {"CODE/", ""},
    {"CODE/ACTIVATION.TXT", "Demo activation code for A123456\n"},
};

class FetchCodeArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(demo.Running()) << demo.StartupLog();
        std::filesystem::create_directory(dest);
        std::filesystem::create_directory(outside);
    }

    // Only the flag varies between tests. The host is the demo service's, so a request for an
    // archive appears in its log.
    VehicleInfo Vehicle(const std::string& fsc = "Y") const
    {
        return {"SKYRAIL S7", "2024.05", "2024-05-20", demo.FileHostUrl(), "map", fsc, "fsc"};
    }

    // Puts a zip of the test's own on the file host, where the archive of vin is looked for.
    std::string ServedZip(const std::string& vin) const { return demo.DataFolder() + "/files/fsc/" + vin + ".zip"; }

    // The outcome's code; a text for the owner is kept in shown.
    int Fetch(const VehicleInfo& vehicle, const std::string& vin, const std::string& destPath)
    {
        const ArchiveOutcome outcome = FetchCodeArchive(vehicle, vin, destPath);
        kind = outcome.kind;
        // Files are replaced on each call, while texts pile up in shown until the test clears it.
        extracted.clear();
        for (const ExtractedFile& file : outcome.files)
            extracted[file.path] = file.digest;
        // An empty text means there is nothing to tell the owner. It is not stored, so an empty
        // shown means silence.
        if (!outcome.text.empty())
            shown.push_back(outcome.text);
        return outcome.code;
    }

    DemoService demo;
    // Must stay above dest and outside, whose initialisers use it; members are initialised in the
    // order they are declared.
    TempDir root;
    std::string dest = root / "stick";
    std::string outside = root / "outside";
    std::vector<std::string> shown;
    ArchiveOutcome::Kind kind = ArchiveOutcome::Kind::Done;
    Tree extracted; // each file extracted, with the digest of its bytes in the archive
};

std::string Md5Of(const std::string& bytes)
{
    Md5Digest digest;
    digest.Update(bytes.data(), bytes.size());
    digest.Final();
    return digest.Hex();
}

TEST_F(FetchCodeArchiveTest, ExtractsTheArchiveIntoFscAndDeletesTheZip)
{
    const struct {
        const char* title;
        bool trailingSlash;
        // Runs on a fresh stick before the fetch and gets the FSC path, which does not exist yet,
        // and the outside folder. Null when the case needs no setup.
        std::function<void(const std::string& fsc, const std::string& outside)> prepare;
        Tree extra; // left in FSC besides the archive's files
        Tree outside;
    } cases[] = {
        {"a fresh destination", true, nullptr, {}, {}},
        {"a destination without a trailing slash", false, nullptr, {}, {}},
        {"FSC already there", true, [](const std::string& fsc, const std::string&) { std::filesystem::create_directory(fsc); },
         {}, {}},
        {"an old zip of the same name",
         true,
         [](const std::string& fsc, const std::string&) {
             std::filesystem::create_directory(fsc);
             // Must be overwritten by the new download and then deleted: the expected tree lists
             // no zip.
             WriteFile(fsc + "/A123456.zip", "the partial zip of an earlier try");
         },
         {},
         {}},
        {"older files of the same names, and one the archive does not hold",
         true,
         [](const std::string& fsc, const std::string&) {
             std::filesystem::create_directories(fsc + "/CODE");
             WriteFile(fsc + "/AUTH.KEY", "old key");
             WriteFile(fsc + "/CODE/ACTIVATION.TXT", "old code");
             // Not in the archive, so it must survive. FSC is written into, not emptied first.
             WriteFile(fsc + "/NOTE.TXT", "the owner's");
         },
         {{"NOTE.TXT", "the owner's"}},
         {}},
        {"a link at the zip's name",
         true,
         [](const std::string& fsc, const std::string& elsewhere) {
             std::filesystem::create_directory(fsc);
             WriteFile(elsewhere + "/victim", "keep");
             // A download that simply opened this name for writing would follow the link and
             // overwrite the victim. The link must go and the victim must keep its bytes.
             std::filesystem::create_symlink(elsewhere + "/victim", fsc + "/A123456.zip");
         },
         {},
         {{"victim", "keep"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::filesystem::remove_all(dest);
        // The link case leaves its victim here, so this folder is reset along with the stick.
        std::filesystem::remove_all(outside);
        std::filesystem::create_directory(dest);
        std::filesystem::create_directory(outside);
        shown.clear();
        if (c.prepare)
            c.prepare(dest + "/FSC", outside);

        EXPECT_EQ(Fetch(Vehicle(), "A123456", c.trailingSlash ? dest + "/" : dest), 0);

        EXPECT_TRUE(shown.empty());
        Tree expected = kDemoArchive;
        // What the stick is later checked against: every file of the archive with its digest.
        Tree digests;
        // Keys ending in a slash are folders and have no digest. Of the three entries, AUTH.KEY
        // and CODE/ACTIVATION.TXT remain.
        for (const auto& [path, bytes] : kDemoArchive)
            if (path.back() != '/')
                digests[path] = Md5Of(bytes);
        EXPECT_EQ(extracted, digests);
        // insert() keeps keys that are already there, so the archive's own bytes are still
        // expected for names it holds.
        expected.insert(c.extra.begin(), c.extra.end());
        // Compares the whole tree, so a leftover zip or a stray file fails as surely as a missing
        // one.
        EXPECT_EQ(FolderTree(dest + "/FSC"), expected);
        EXPECT_EQ(FolderTree(outside), c.outside);
    }
}

TEST_F(FetchCodeArchiveTest, DoesNothingUnlessTheVehicleSaysExactlyY)
{
    // Near misses: the wrong case, another letter, nothing, and a trailing space. The flag is
    // neither trimmed nor case-folded.
    for (const char* fsc : {"y", "N", "", "Y "}) {
        SCOPED_TRACE(fsc);
        EXPECT_EQ(Fetch(Vehicle(fsc), "A123456", dest + "/"), 0);
        EXPECT_TRUE(shown.empty());
        // Not even an empty FSC folder may be made.
        EXPECT_TRUE(FolderTree(dest).empty());
    }
    for (const auto& request : demo.Requests())
        EXPECT_EQ(request.target.find("/fsc/"), std::string::npos) << request.target;
}

TEST_F(FetchCodeArchiveTest, EachFailureShowsItsOneMessageGivesItsCodeAndKeepsTheZip)
{
    using Kind = ArchiveOutcome::Kind;
    ASSERT_TRUE(WriteZip(ServedZip("BADCRC1"), {{ZipItem::Kind::File, "AUTH.KEY", "VIN=BADCRC1\n"}}));
    std::string spoiled = ReadFile(ServedZip("BADCRC1"));
    // Turns the V of the entry's text into X inside the zip while the recorded checksum stays as
    // it was. This needs the text to lie uncompressed in the file, or it would not be found.
    spoiled[spoiled.find("VIN=BADCRC1")] = 'X';
    WriteFile(ServedZip("BADCRC1"), spoiled);
    // The harmless entry comes first, then one that climbs two levels: from stick/FSC it would
    // land at escape.txt in the temporary root, where the loop looks for it.
    ASSERT_TRUE(WriteZip(ServedZip("UNSAFE1"),
                         {{ZipItem::Kind::File, "AUTH.KEY", "key"}, {ZipItem::Kind::File, "../../escape.txt", "x"}}));
    // Downloads without trouble, so the failure comes from unpacking.
    WriteFile(ServedZip("GARBAGE"), "<html>not a zip</html>");
    // Larger than any archive of codes: refused as it arrives, not once it is all on the stick.
    WriteFile(ServedZip("HUGE001"), std::string(kMaxCodeArchiveBytes + (1 << 20), 'z'));
    ASSERT_TRUE(demo.SetFault("/files/fsc/DROPPED.zip", DemoService::Fault::DropAfter(10)));
    // The archive must exist on the host, so that the cut after 10 bytes is what fails and not a
    // 404.
    std::filesystem::copy_file(demo.DataFolder() + "/files/fsc/A123456.zip", ServedZip("DROPPED"));

    const std::string fsc = dest + "/FSC";
    const struct {
        const char* title;
        std::string vin;
        std::string destPath;
        std::function<void()> prepare;
        Kind kind;
        // Holds an errno value or a curl code, and kind tells how the failure is to be treated.
        // The numbers inside the expected texts are these codes: 17 is EEXIST, 22 and 63 are
        // curl's.
        int result;
        std::string text; // empty: the stick's or the network's failure, which the caller tells itself
        // True for each refusal from the download onwards. The first two cases fail before a zip
        // is begun, and a dropped connection leaves none.
        bool zipStays;
    } cases[] = {
        {"the destination is gone", "A123456", root / "gone/", nullptr, Kind::StickFailed, ENOENT, "", false},
        {"FSC is a file", "A123456", dest + "/", [&fsc] { WriteFile(fsc, "a file"); }, Kind::Refused, EEXIST,
         "폴더 생성에 실패했습니다 : " + fsc + ", 17", false},
        {"no archive on the host", "Z999999", dest + "/", nullptr, Kind::Refused, CURLE_HTTP_RETURNED_ERROR,
         "인증코드 파일 다운로드 실패(22). 관리자에게 문의하십시오.", true},
        // Not the service's refusal: worth another try after a wait, and nothing half written stays.
        {"the connection drops mid-way", "DROPPED", dest + "/", nullptr, Kind::NetworkFailed, CURLE_PARTIAL_FILE, "",
         false},
        {"an archive too large to be one", "HUGE001", dest + "/", nullptr, Kind::Refused, CURLE_FILESIZE_EXCEEDED,
         "인증코드 파일 다운로드 실패(63). 관리자에게 문의하십시오.", true},
        {"not a zip", "GARBAGE", dest + "/", nullptr, Kind::Refused, EILSEQ,
         "인증코드 압축해제에 실패했습니다. : " + fsc + "/GARBAGE.zip", true},
        {"an entry that fails its checksum", "BADCRC1", dest + "/", nullptr, Kind::Refused, EIO,
         "인증코드 압축해제에 실패했습니다. : " + fsc + "/BADCRC1.zip", true},
        {"an entry that would land outside FSC", "UNSAFE1", dest + "/", nullptr, Kind::Refused, EPERM,
         "인증코드 압축해제에 실패했습니다. : " + fsc + "/UNSAFE1.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Also clears the case where FSC is a plain file, which would block the folder for the
        // cases after it.
        std::filesystem::remove_all(dest);
        std::filesystem::create_directory(dest);
        shown.clear();
        if (c.prepare)
            c.prepare();

        EXPECT_EQ(Fetch(Vehicle(), c.vin, c.destPath), c.result);

        EXPECT_EQ(kind, c.kind);
        // A failure with a text must show it exactly once, and one without must show nothing.
        EXPECT_EQ(shown, c.text.empty() ? std::vector<std::string> {} : std::vector<std::string> {c.text});
        EXPECT_EQ(std::filesystem::exists(fsc + "/" + c.vin + ".zip"), c.zipStays);
        EXPECT_TRUE(FolderTree(outside).empty());
        EXPECT_FALSE(std::filesystem::exists(root / "escape.txt"));
        // What is refused for its size never lies on the stick whole.
        if (c.result == CURLE_FILESIZE_EXCEEDED) {
            // The served file is 1 MiB over the limit, so a full copy on the stick would exceed
            // this bound.
            EXPECT_LE(std::filesystem::file_size(fsc + "/" + c.vin + ".zip"), kMaxCodeArchiveBytes);
        }
    }
}

}  // namespace
