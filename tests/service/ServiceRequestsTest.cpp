#include "ServiceRequests.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceRequestsTest, EveryRequestHasItsForm)
{
    const std::string base = "http://127.0.0.1:18080";
    VehicleInfo vehicle;
    vehicle.host = "http://files.example:8080/files";
    vehicle.src = "map";
    vehicle.ver = "2024.05";
    vehicle.fscdir = "fsc";
    LauncherInfo launcher;
    launcher.host = "http://files.example";
    launcher.src = "/installer";
    launcher.ver = "2.0.0.2";
    launcher.file_name = "Setup.exe";

    const struct {
        std::string built;
        const char* expected;
    } cases[] = {
        {ServiceRequests::LauncherQuery(base), "http://127.0.0.1:18080/VerLauncher.do?os_type=W"},
        {ServiceRequests::VehicleQuery(base, "A123456"), "http://127.0.0.1:18080/ReqVinInfo.do?txtVINID=A123456"},
        {ServiceRequests::ManifestUrl(vehicle), "http://files.example:8080/files/map/2024.05/data.json"},
        {ServiceRequests::MapFileUrl(vehicle, "NAVI\\MAP\\SEOUL 01.DAT"),
         "http://files.example:8080/files/map/2024.05/NAVI/MAP/SEOUL 01.DAT"},
        {ServiceRequests::ArchiveUrl(vehicle, "A123456"), "http://files.example:8080/files/fsc/A123456.zip"},
        {ServiceRequests::CompletionReport(base, "A123456", vehicle),
         "http://127.0.0.1:18080/DownInfo.do?vin=A123456&src=map&ver=2024.05&os=W"},
        {ServiceRequests::InstallerUrl(launcher), "http://files.example/installer/Win/2.0.0.2/Setup.exe"},
        {ServiceRequests::BannerPage(base), "http://127.0.0.1:18080/BannerView.do"},
        {ServiceRequests::NoticePage(base), "http://127.0.0.1:18080/NoticeView.do"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected);
}

TEST(ServiceRequestsTest, QueryValuesAreEncodedAndPathValuesAreNot)
{
    VehicleInfo vehicle;
    vehicle.host = "http://h";
    vehicle.src = "a b/c";
    vehicle.ver = "v&1=2";
    vehicle.fscdir = "f sc";
    EXPECT_EQ(ServiceRequests::VehicleQuery("http://s", "A1&x=#"), "http://s/ReqVinInfo.do?txtVINID=A1%26x%3D%23");
    EXPECT_EQ(ServiceRequests::CompletionReport("http://s", "A 1", vehicle),
              "http://s/DownInfo.do?vin=A%201&src=a%20b%2Fc&ver=v%261%3D2&os=W");
    EXPECT_EQ(ServiceRequests::MapFileUrl(vehicle, "X\\Y"), "http://h/a b/c/v&1=2/X/Y");
    EXPECT_EQ(ServiceRequests::ArchiveUrl(vehicle, "A 1"), "http://h/f sc/A 1.zip");
}

TEST(ServiceRequestsTest, QueryEncodingKeepsOnlyTheUnreservedCharacters)
{
    EXPECT_EQ(ServiceRequests::EncodeQueryValue("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(ServiceRequests::EncodeQueryValue(" !\"#$%&'()*+,/:;=?@[]"),
              "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D");
    EXPECT_EQ(ServiceRequests::EncodeQueryValue("서"), "%EC%84%9C");
}

}  // namespace
