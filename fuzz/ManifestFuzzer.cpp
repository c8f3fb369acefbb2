// Feeds arbitrary manifests to the loader: it must never crash, and every entry of a manifest
// it accepts must fit its fields and stay inside the destination.
#include "UpdateInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// Relative, with no empty, "." or ".." part between separators of either kind.
bool StaysInside(std::string_view path)
{
    for (size_t start = 0;;) {
        const size_t end = path.find_first_of("\\/", start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UpdateInfo info;
    if (info.LoadManifestText({reinterpret_cast<const char*>(data), size}) != 0) {
        if (info.list)
            __builtin_trap();
        return 0;
    }
    for (uint32_t i = 0; i < info.FileCount; ++i) {
        const ManifestEntry& entry = info.list[i];
        const size_t pathLength = strnlen(entry.path, sizeof entry.path);
        if (pathLength == sizeof entry.path || strnlen(entry.md5, sizeof entry.md5) == sizeof entry.md5)
            __builtin_trap();
        if (!StaysInside({entry.path, pathLength}))
            __builtin_trap();
    }
    info.DumpManifest("/dev/null");
    return 0;
}
