// Feeds arbitrary zips to the authentication-code extraction, over a fresh folder "FSC" each time:
// it must never crash, and whatever it accepts may only become plain files and folders inside FSC,
// nothing beside it and no links.
#include "CodeArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// One folder for the whole run; each input gets an empty FSC inside it.
const fs::path& Root()
{
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "archive-fuzzer-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            __builtin_trap();
        return fs::path(pattern);
    }();
    return root;
}

void CheckOnlyFilesAndFolders(const fs::path& fsc)
{
    for (const auto& entry : fs::recursive_directory_iterator(fsc)) {
        const fs::file_status status = entry.symlink_status();
        if (!fs::is_regular_file(status) && !fs::is_directory(status))
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path fsc = Root() / "FSC";
    fs::remove_all(fsc);
    fs::create_directory(fsc);
    ExtractZipBytes({reinterpret_cast<const char*>(data), size}, fsc.string());
    CheckOnlyFilesAndFolders(fsc);
    for (const auto& entry : fs::directory_iterator(Root())) {
        if (entry.path() != fsc)
            __builtin_trap();
    }
    return 0;
}
