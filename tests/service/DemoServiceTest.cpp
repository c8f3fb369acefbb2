/*
 * Checks the demo service itself, so that other tests can rely on its replies, files and faults.
 * Requests are mostly built by ServiceRequests and sent through HttpClient; the JSON replies are
 * then parsed and their fields used to build the next URL, as a client would do. What arrives is
 * compared with the constants in the demo namespace, the manifest and the files the service keeps
 * on disk. Each test has its own service, so faults, launcher settings and recorded reports do not
 * carry over.
 */
#include "HttpClient.h"
#include "ServiceRequests.h"
#include "TransferFixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A text that does not parse fails the test and is shown in the message, but the function still
// returns, so the caller's checks go on with whatever root holds.
Json::Value ParseJson(const std::string& text)
{
    Json::Value root;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << text;
    return root;
}

// The member names and contents of a zip archive.
std::map<std::string, std::string> ZipMembers(const std::string& path)
{
    std::map<std::string, std::string> members;
    // The deleter frees the archive on the early return below as well as at the end.
    const std::unique_ptr<archive, decltype(&archive_read_free)> zip(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(zip.get());
    // An archive that cannot be opened gives an empty map, which the callers' checks on member
    // counts then report.
    if (archive_read_open_filename(zip.get(), path.c_str(), 10240) != ARCHIVE_OK)
        return members;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(zip.get(), &entry) == ARCHIVE_OK) {
        std::string data(static_cast<size_t>(archive_entry_size(entry)), '\0');
        archive_read_data(zip.get(), data.data(), data.size());
        members[archive_entry_pathname(entry)] = data;
    }
    return members;
}

class DemoServiceTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a service that did not start
    // shows its log instead of a row of failed requests.
    void SetUp() override { ASSERT_TRUE(demo.Running()) << demo.StartupLog(); }

    // The text is built from the reported length, not up to a zero byte. A failed fetch is
    // recorded with its URL but does not stop the test.
    std::string Fetch(const std::string& url)
    {
        char buffer[HttpClient::kReplyBufferSize] = {};
        uint32_t length = 0;
        EXPECT_EQ(client.FetchToBuffer(url, buffer, length), 0) << url;
        return std::string(buffer, length);
    }

    DemoService demo;
    TempDir dir;
    HttpClient client;
};

// Walks the manifest's tree the way it is defined: "type" "D" folders, "F" files with
// [size, digest], and checks every entry against the files the service sends.
void CheckTree(const Json::Value& node, const fs::path& folder, const std::string& prefix, uint64_t& total,
               uint32_t& entries, std::set<std::string>& files)
{
    // A folder's children sit beside its own "type" member, so that one name is skipped and the
    // others are taken as entries.
    for (const auto& name : node.getMemberNames()) {
        if (name == "type")
            continue;
        const Json::Value& member = node[name];
        const fs::path path = folder / name;
        // Folders and files both count as entries, but only files add to total. A folder with two
        // files of 10 and 20 bytes gives 3 entries and a total of 30.
        ++entries;
        if (member["type"].asString() == "D") {
            EXPECT_TRUE(fs::is_directory(path)) << path;
            CheckTree(member, path, prefix + name + "/", total, entries, files);
            continue;
        }
        // A failed ASSERT returns from this call only: the remaining members of this folder are
        // skipped, while the folder above carries on. It also requires the function to return
        // void.
        ASSERT_EQ(member["type"].asString(), "F") << path;
        const uint64_t size = member["value"][0].asUInt64();
        EXPECT_EQ(FileSize(path.string()), size) << path;
        // Only the manifest's digest is brought to lower case, so Md5OfFile has to give lower case
        // itself.
        EXPECT_EQ(Md5OfFile(path.string()), Lower(member["value"][1].asString())) << path;
        total += size;
        files.insert(prefix + name);
    }
}

TEST_F(DemoServiceTest, ManifestListsEveryFolderAndFileWithItsSizeAndDigest)
{
    // An empty relative name gives the root of the map folder, against which the manifest's tree
    // is compared.
    const fs::path mapFolder = fs::path(demo.LocalMapFile(""));
    ASSERT_EQ(DownloadToFile(client, demo.FileHostUrl() + "/map/2024.05/data.json", dir / "data.json", 0, nullptr), 0);
    const Json::Value manifest = ParseJson(ReadFile(dir / "data.json"));
    EXPECT_EQ(manifest["Version"].asString(), demo::kMapVer);

    uint64_t total = 0;
    uint32_t entries = 0;
    std::set<std::string> files;
    CheckTree(manifest["list"], mapFolder, "", total, entries, files);
    EXPECT_EQ(manifest["TotalSize"].asUInt64(), total);
    EXPECT_EQ(manifest["FileCount"].asUInt(), entries);
    const std::set<std::string> expected {demo::kLargeFile.data(), demo::kReceiveBufferMultipleFile.data(),
                                          demo::kKoreanFile.data(), demo::kEmptyFile.data(), demo::kTextFile.data()};
    // Compared as whole sets, so a file that is listed but not expected fails just as a missing
    // one does.
    EXPECT_EQ(files, expected);
    // An empty folder leaves no trace in files, so its entry is looked up in the manifest
    // directly.
    EXPECT_TRUE(manifest["list"][std::string(demo::kEmptyFolder)].isObject());
    EXPECT_EQ(ManifestEntryOf(demo, demo::kLargeFile).size, DemoService::Options().largeFileSize);
    // No remainder means that the last block of 524288 bytes is a full one, the case where an
    // end-of-file check by a short block would go wrong.
    EXPECT_EQ(ManifestEntryOf(demo, demo::kReceiveBufferMultipleFile).size % 524288, 0u);
}

TEST_F(DemoServiceTest, VehicleRepliesNameTheDemosOwnFileHost)
{
    for (const auto& vehicle : demo::kVehicles) {
        SCOPED_TRACE(vehicle.vin);
        const std::string vin(vehicle.vin);
        const Json::Value result = ParseJson(Fetch(ServiceRequests::VehicleQuery(demo.BaseUrl(), vin)))["result"];
        EXPECT_EQ(result["res"].asString(), "Y");
        EXPECT_EQ(result["car"].asString(), vehicle.car);
        EXPECT_EQ(result["date"].asString(), vehicle.date);
        EXPECT_EQ(result["fsc"].asString(), vehicle.hasArchive ? "Y" : "N");

        // Filled from the reply alone, so the downloads below succeed only if the service named a
        // host, folder and version that it really serves.
        VehicleInfo info;
        info.host = result["host"].asString();
        info.src = result["src"].asString();
        info.ver = result["ver"].asString();
        info.fscdir = result["fscdir"].asString();
        EXPECT_EQ(info.host, demo.FileHostUrl());
        EXPECT_EQ(DownloadToFile(client, ServiceRequests::ManifestUrl(info), dir / "data.json", 0, nullptr), 0);
        // Written with backslashes, a space and Korean letters: MapFileUrl has to turn this into a
        // URL that reaches the same file as kKoreanFile, which the digest then proves.
        const std::string poi = ServiceRequests::MapFileUrl(info, "NAVI\\POI\\서울 관광.DAT");
        EXPECT_EQ(DownloadToFile(client, poi, dir / "poi", 0, nullptr), 0);
        EXPECT_EQ(Md5OfFile(dir / "poi"), ManifestEntryOf(demo, demo::kKoreanFile).md5);
        if (vehicle.hasArchive) {
            const std::string zip = dir / "archive.zip";
            ASSERT_EQ(DownloadToFile(client, ServiceRequests::ArchiveUrl(info, vin), zip, 0, nullptr), 0);
            const auto members = ZipMembers(zip);
            ASSERT_EQ(members.count("AUTH.KEY"), 1u);
            // The key file must contain this vehicle's VIN, so one fixed archive handed out to
            // every vehicle would not pass.
            EXPECT_NE(members.at("AUTH.KEY").find(vehicle.vin), std::string::npos);
            EXPECT_EQ(members.count("CODE/ACTIVATION.TXT"), 1u);
        }
    }
    // A VIN the service does not know still gets a well-formed reply; the refusal is in "res", not
    // in the HTTP status.
    const std::string unknown(demo::kUnknownVin);
    const Json::Value refused = ParseJson(Fetch(ServiceRequests::VehicleQuery(demo.BaseUrl(), unknown)));
    EXPECT_EQ(refused["result"]["res"].asString(), "N");
}

TEST_F(DemoServiceTest, LauncherReplyCanBeChangedAndNamesAnInstallerThatIsServed)
{
    // The first argument comes back as "ver" and the second as "force"; the optional third, used
    // further down, sets "res", which is "Y" without it.
    ASSERT_TRUE(demo.SetLauncher("2.0.0.9", "Y"));
    const Json::Value result = ParseJson(Fetch(ServiceRequests::LauncherQuery(demo.BaseUrl())))["result"];
    EXPECT_EQ(result["res"].asString(), "Y");
    EXPECT_EQ(result["ver"].asString(), "2.0.0.9");
    EXPECT_EQ(result["force"].asString(), "Y");
    LauncherInfo launcher;
    launcher.host = result["host"].asString();
    launcher.src = result["src"].asString();
    launcher.ver = result["ver"].asString();
    launcher.file_name = result["file_name"].asString();
    const std::string installer = dir / launcher.file_name;
    EXPECT_EQ(client.DownloadFileInet(ServiceRequests::InstallerUrl(launcher), installer, nullptr), 0);
    // The installer's content names the version just set, so it must follow SetLauncher and cannot
    // be a fixed file.
    EXPECT_NE(ReadFile(installer).find("2.0.0.9"), std::string::npos);

    ASSERT_TRUE(demo.SetLauncher("2.0.0.9", "N", "N"));
    EXPECT_EQ(ParseJson(Fetch(ServiceRequests::LauncherQuery(demo.BaseUrl())))["result"]["res"].asString(), "N");
    // A version that would lead out of its folder is refused.
    EXPECT_FALSE(demo.SetLauncher("../escape", "N"));
}

TEST_F(DemoServiceTest, CompletionReportsAreRecordedAsSent)
{
    // Only src and ver are filled in, since the recorded query takes nothing else from the
    // vehicle; the VIN is passed separately.
    VehicleInfo vehicle;
    vehicle.src = std::string(demo::kMapSrc);
    vehicle.ver = std::string(demo::kMapVer);
    const std::string reply = Fetch(ServiceRequests::CompletionReport(demo.BaseUrl(), "A123456", vehicle));
    EXPECT_EQ(ParseJson(reply)["result"]["res"].asString(), "Y");
    Fetch(ServiceRequests::CompletionReport(demo.BaseUrl(), "B765432", vehicle));
    EXPECT_EQ(demo.Reports(), (std::vector<std::string> {"vin=A123456&src=map&ver=2024.05&os=W",
                                                          "vin=B765432&src=map&ver=2024.05&os=W"}));
}

TEST_F(DemoServiceTest, BannerAndNoticeAreUtf8Pages)
{
    for (const auto& url : {ServiceRequests::BannerPage(demo.BaseUrl()), ServiceRequests::NoticePage(demo.BaseUrl())}) {
        const std::string page = Fetch(url);
        // rfind with position 0 can match only at the very start, so this tests for a prefix
        // without searching the page.
        EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << url;
        EXPECT_NE(page.find("charset=\"utf-8\""), std::string::npos) << url;
        EXPECT_NE(page.find("지도"), std::string::npos) << url;
    }
}

TEST_F(DemoServiceTest, FaultLimitedInTimesAppliesThatOftenThenTheFileIsServedAgain)
{
    const std::string path = DemoService::MapPath(demo::kTextFile);
    // The fault is keyed by the path alone, without the host, and the same path is appended to the
    // base URL below. Two requests use it up and the third gets the file.
    ASSERT_TRUE(demo.SetFault(path, DemoService::Fault::Status(404).Times(2)));
    const std::string url = demo.BaseUrl() + path;
    EXPECT_EQ(DownloadToFile(client, url, dir / "t", 0, nullptr), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(DownloadToFile(client, url, dir / "t", 0, nullptr), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(DownloadToFile(client, url, dir / "t", 0, nullptr), 0);
    EXPECT_EQ(ReadFile(dir / "t"), ReadFile(demo.LocalMapFile(demo::kTextFile)));
}

TEST_F(DemoServiceTest, FileHostServesNothingOutsideItsFolder)
{
    // Sent as they stand: libcurl would resolve the dot segments before they left.
    httplib::Client raw(demo.BaseUrl());
    // Shows that this client and path prefix do reach a file, so the 404 replies below mean a
    // refusal and not a wrong address.
    ASSERT_EQ(raw.Get("/files/map/2024.05/VERSION.TXT")->status, 200);
    // The paths climb with plain dots and with %2e, the escaped dot, which must be checked after
    // decoding. The last one names a folder inside the tree, which is not served either.
    for (const char* path : {"/files/../map-set.stamp", "/files/map/../../map-set.stamp",
                             "/files/map/2024.05/%2e%2e/%2e%2e/../map-set.stamp", "/files/map/2024.05/NAVI"}) {
        const auto reply = raw.Get(path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 404) << path;
    }
}

}  // namespace
