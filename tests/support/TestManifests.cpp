/*
 * Composes manifest texts in JSON directly from counts and sizes, so huge trees can be described
 * without creating a file.
 */
#include "TestManifests.h"

#include <cstdio>

std::string ManifestOfFiles(uint32_t folders, uint32_t perFolder, uint64_t fileSize, const char* nameFormat)
{
    const std::string file = R"({"type":"F","value":[)" + std::to_string(fileSize) + R"(,""]})";
    std::string list = R"("DATA":{"type":"D")";
    for (uint32_t folder = 0; folder < folders; ++folder) {
        char folderName[16];
        // Three digits are a minimum: folder 7 gives "D007", folder 1000 gives "D1000".
        std::snprintf(folderName, sizeof folderName, "D%03u", folder);
        list += std::string(R"(,")") + folderName + R"(":{"type":"D")";
        for (uint32_t i = 0; i < perFolder; ++i) {
            char name[256];
            // nameFormat must take exactly one unsigned int, the file's index within its folder.
            std::snprintf(name, sizeof name, nameFormat, i);
            list += std::string(R"(,")") + name + R"(":)" + file;
        }
        list += "}";
    }
    list += "}";
    // Widened before multiplying, so the product does not wrap at 32 bits. FileCount also includes
    // the folders and "DATA": 2 folders of 3 files give 6 + 2 + 1 = 9.
    const uint64_t files = uint64_t {folders} * perFolder;
    return R"({"Version":"v","TotalSize":)" + std::to_string(files * fileSize) + R"(,"FileCount":)"
           + std::to_string(files + folders + 1) + R"(,"list":{)" + list + "}}";
}

std::string ManifestOfOneFile(uint64_t size)
{
    return R"({"Version":"v","TotalSize":)" + std::to_string(size)
           + R"(,"FileCount":1,"list":{"HUGE.MAP":{"type":"F","value":[)" + std::to_string(size) + R"(,""]}}})";
}
