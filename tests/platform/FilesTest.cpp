#include "Files.h"

#include <gtest/gtest.h>

namespace {

TEST(FilesTest, ParentFolderOfAbsoluteRootAndBareNames)
{
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"/media/stick/NAVI/A.DAT", "/media/stick/NAVI"},
        {"/media/stick/", "/media/stick"}, // written with its last slash: the folder itself
        {"/A.DAT", "/"},                   // a file in the root folder
        {"/", "/"},
        {"out/A.DAT", "out"},
        {"A.DAT", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ParentFolder(c.path), c.parent) << c.path;
}

}  // namespace
