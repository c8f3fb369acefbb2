// The eject at the end of the command-line download, as the page does it: the stick of the mock
// disk service stands for the folder the download goes into.

#include "ChildProcess.h"
#include "Completion.h"
#include "DemoService.h"
#include "EjectableStick.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

namespace {

struct FrontEndCase {
    const char* scene;
    std::optional<MockStick> stick; // none: no disk service at all
    bool marked;
    bool ejecting;                  // the status says that the stick is being ejected
    std::string summary;
    int checkExit;                  // fsck.fat -n of the stick afterwards
};

MockStick WithFilesOpen()
{
    MockStick stick;
    stick.filesOpen = true;
    return stick;
}

TEST(EjectEndTest, TheCommandLineDownloadEjectsWhereThePageDoes)
{
    const FrontEndCase cases[] = {
        {"a stick pulled during an earlier download", MockStick {}, true, true, "ejected, repaired, powered off", 0},
        {"files open on the stick", WithFilesOpen(), true, true,
         "eject refused, busy: Error unmounting /dev/sdb1: target is busy", 1},
        {"no disk service, no stick", std::nullopt, false, false, "not ejected: not a removable drive", 0},
    };
    for (const FrontEndCase& c : cases) {
        SCOPED_TRACE(c.scene);
        const DemoService demo;
        ASSERT_TRUE(demo.Running()) << demo.StartupLog();
        const TempDir dest;
        const TempDir logs;
        std::optional<EjectableStick> stick;
        std::optional<ScopedEnv> noBus;
        if (c.stick) {
            stick.emplace(dest.Path(), c.marked, *c.stick);
            if (!stick->Ready())
                GTEST_SKIP() << stick->Why();
        } else {
            noBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + logs / "no-bus");
        }

        std::vector<std::string> command = demo.FrontEndCommand(TOVEK_DOWNLOAD_PATH, dest.Path());
        // A folder of the test's own has no cache of its own to push out.
        command.insert(command.end(), {"--scratch-bytes", "1048576"});
        ChildProcess download;
        ASSERT_TRUE(download.Start(command, logs / "err.log", true));
        std::vector<std::string> lines;
        while (const std::optional<std::string> line = download.ReadLine())
            lines.push_back(*line);

        const auto complete = std::find(lines.begin(), lines.end(), "complete");
        ASSERT_NE(complete, lines.end()) << ReadFile(logs / "err.log");
        ASSERT_NE(complete, lines.begin());
        EXPECT_EQ(*(complete - 1), c.summary) << "told just before the completion";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "log Eject : " + dest.Path() + "/, " + c.summary), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("status ") + kEjectingText), c.ejecting ? 1 : 0);
        if (stick) {
            EXPECT_EQ(stick->CheckExit(), c.checkExit);
        }
    }
}

// The owner closes while the stick is being ejected: the program waits for the eject, which
// cannot be stopped half-way, so that the stick it leaves is clean.
TEST(EjectEndTest, AClosedDownloadEndsOnlyOnceTheStickIsEjected)
{
    const DemoService demo;
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    const TempDir dest;
    const TempDir logs;
    MockStick slow;
    slow.checkSeconds = 1;
    const EjectableStick stick(dest.Path(), true, slow);
    if (!stick.Ready())
        GTEST_SKIP() << stick.Why();
    std::vector<std::string> command = demo.FrontEndCommand(TOVEK_DOWNLOAD_PATH, dest.Path());
    command.insert(command.end(), {"--scratch-bytes", "1048576"});
    ChildProcess download;
    ASSERT_TRUE(download.Start(command, logs / "err.log", true));
    const std::string ejecting = std::string("status ") + kEjectingText;
    std::optional<std::string> line;
    while ((line = download.ReadLine()) && *line != ejecting) {
    }
    ASSERT_TRUE(line) << ReadFile(logs / "err.log");
    ::kill(download.Pid(), SIGTERM);

    std::vector<std::string> after;
    while ((line = download.ReadLine()))
        after.push_back(*line);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), "log Eject : " + dest.Path() + "/, ejected, repaired, powered off");
    EXPECT_EQ(std::count(after.begin(), after.end(), "complete"), 0) << "closed, not told";
    EXPECT_EQ(after.back().rfind("done ", 0), 0u) << after.back();
    EXPECT_EQ(stick.CheckExit(), 0);
}

}  // namespace
