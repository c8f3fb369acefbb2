#include "Completion.h"
#include "DemoService.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(CompletionTest, TheReportReachesTheServiceWithTheVehicleAndItsVersion)
{
    DemoService demo;
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    const VehicleInfo vehicle {"SKYRAIL S7", "2024.05", "2024-05-20", demo.FileHostUrl(), "map", "Y", "fsc"};

    SendCompletionReport(demo.BaseUrl(), "A123456", vehicle);

    EXPECT_EQ(demo.Reports(), std::vector<std::string> {"vin=A123456&src=map&ver=2024.05&os=W"});
}

// What syncfs writes out cannot be seen from inside a container; the descriptor it gets can.
TEST(CompletionTest, FlushNeedsAnExistingFolder)
{
    const TempDir dir;
    WriteFile(dir / "file", "x");
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {dir.Path() + "/", 0},
        {dir / "missing/", ENOENT},
        {dir / "file", ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FlushDestination(c.path), c.result);
    }
}

}  // namespace
