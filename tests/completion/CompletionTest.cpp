/*
 * Sends one completion report to the demo service and checks that exactly one arrives, carrying
 * the vehicle number, the "map" source and the version 2024.05.
 */
#include "Completion.h"
#include "DemoService.h"

#include <gtest/gtest.h>

namespace {

TEST(CompletionTest, TheReportReachesTheServiceWithTheVehicleAndItsVersion)
{
    DemoService demo;
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    const VehicleInfo vehicle {"SKYRAIL S7", "2024.05", "2024-05-20", demo.FileHostUrl(), "map", "Y", "fsc"};

    SendCompletionReport(demo.BaseUrl(), "A123456", vehicle);

    EXPECT_EQ(demo.Reports(), std::vector<std::string> {"vin=A123456&src=map&ver=2024.05&os=W"});
}

}  // namespace
