#pragma once

#include "UpdateInfo.h"

#include <string>
#include <string_view>

// Every request the program sends to the map service and its file host. Values put into a
// query string are percent-encoded; path values are inserted as they are, because
// DownloadFile escapes its whole URL.
namespace ServiceRequests {

// base + "/VerLauncher.do?os_type=W"
std::string LauncherQuery(const std::string& base);

// base + "/ReqVinInfo.do?txtVINID=" + vin
std::string VehicleQuery(const std::string& base, const std::string& vin);

// host/src/ver/data.json
std::string ManifestUrl(const VehicleInfo& vehicle);

// host/src/ver/entryPath, every backslash turned into "/"
std::string MapFileUrl(const VehicleInfo& vehicle, const std::string& entryPath);

// host/fscdir/vin.zip
std::string ArchiveUrl(const VehicleInfo& vehicle, const std::string& vin);

// base + "/DownInfo.do?vin=...&src=...&ver=...&os=W"
std::string CompletionReport(const std::string& base, const std::string& vin, const VehicleInfo& vehicle);

// launcher host + src + "/Win/" + ver + "/" + file_name (host and src joined directly)
std::string InstallerUrl(const LauncherInfo& launcher);

std::string BannerPage(const std::string& base);
std::string NoticePage(const std::string& base);

// Every byte but the unreserved characters (letters, digits, - . _ ~) as %XX.
std::string EncodeQueryValue(std::string_view value);

}  // namespace ServiceRequests
