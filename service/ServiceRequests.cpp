/*
 * Builds the addresses of the map service's requests and of the files on its host by joining
 * strings, with no network access and no state of its own. The service's pages hang off a base
 * address given by the caller, while the manifest, map files, archive and installer are located by
 * the host and path parts taken from a VehicleInfo or LauncherInfo. Values that go behind a
 * question mark pass through EncodeQueryValue first.
 */
#include "ServiceRequests.h"

#include <algorithm>

namespace ServiceRequests {

std::string EncodeQueryValue(std::string_view value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (const char c : value) {
        // Where char is signed, a byte such as 0xEA is negative, and its shift below would index
        // kHex out of range.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
                                || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_'
                                || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            // The high half comes first: 0xEA gives kHex[14] and kHex[10], so "%EA".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        }
    }
    return encoded;
}

std::string LauncherQuery(const std::string& base)
{
    return base + "/VerLauncher.do?os_type=W";
}

std::string VehicleQuery(const std::string& base, const std::string& vin)
{
    return base + "/ReqVinInfo.do?txtVINID=" + EncodeQueryValue(vin);
}

std::string ManifestUrl(const VehicleInfo& vehicle)
{
    return vehicle.host + "/" + vehicle.src + "/" + vehicle.ver + "/data.json";
}

std::string MapFileUrl(const VehicleInfo& vehicle, const std::string& entryPath)
{
    std::string url = vehicle.host + "/" + vehicle.src + "/" + vehicle.ver + "/" + entryPath;
    // Runs over the whole URL, not just entryPath, so a backslash in host, src or ver turns too.
    std::replace(url.begin(), url.end(), '\\', '/');
    return url;
}

std::string ArchiveUrl(const VehicleInfo& vehicle, const std::string& vin)
{
    return vehicle.host + "/" + vehicle.fscdir + "/" + vin + ".zip";
}

std::string CompletionReport(const std::string& base, const std::string& vin, const VehicleInfo& vehicle)
{
    // Encoding keeps an "&" or "=" inside a value from starting another parameter.
    return base + "/DownInfo.do?vin=" + EncodeQueryValue(vin) + "&src=" + EncodeQueryValue(vehicle.src)
           + "&ver=" + EncodeQueryValue(vehicle.ver) + "&os=W";
}

std::string InstallerUrl(const LauncherInfo& launcher)
{
    return launcher.host + launcher.src + "/Win/" + launcher.ver + "/" + launcher.file_name;
}

std::string BannerPage(const std::string& base)
{
    return base + "/BannerView.do";
}

std::string NoticePage(const std::string& base)
{
    return base + "/NoticeView.do";
}

}  // namespace ServiceRequests
