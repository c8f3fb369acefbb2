#include "DesktopOpener.h"

#include "AppFixtures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <QUrl>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The real opener, with a stand-in for the desktop's xdg-open first on PATH: the file reaches
// the desktop's launcher as an argument, and nothing runs the file itself or marks it executable.
TEST(DesktopOpenerTest, HandsTheFileToTheDesktopsLauncherAndNeverRunsIt)
{
    EnsureApplication();
    TempDir dir;
    fs::create_directory(dir / "bin");
    const std::string launcher = dir / "bin/xdg-open";
    const std::string opened = dir / "opened";
    WriteFile(launcher, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + ".part' && mv '" + opened + ".part' '" + opened
                            + "'\n");
    fs::permissions(launcher, fs::perms::owner_all);
    ScopedEnv path("PATH", dir / "bin:" + std::string(std::getenv("PATH")));

    // A name with a blank and Korean letters, and a body that would leave a mark if it ran.
    const std::string installer = dir / "설치 파일.sh";
    WriteFile(installer, "#!/bin/sh\ntouch '" + (dir / "ran") + "'\n");
    DesktopOpener::Open(installer);

    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(opened); }, 30000));
    EXPECT_EQ(QUrl::fromUserInput(QString::fromUtf8(ReadFile(opened))).toLocalFile().toStdString(), installer);
    EXPECT_FALSE(fs::exists(dir / "ran"));
    constexpr auto kExecutable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    EXPECT_EQ(fs::status(installer).permissions() & kExecutable, fs::perms::none);
}

}  // namespace
