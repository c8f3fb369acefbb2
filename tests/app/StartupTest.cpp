/*
 * Checks the start-up sequence and the order of its steps: the instance lock, then the log, then
 * the test marker, then the version request. Several tests make one step fail and prepare the next
 * one so that reaching it would leave a trace, such as a further message or a changed log. Most
 * tests run the sequence in this process through RecordingApp; the last one starts the probe
 * program several times, to see the lock work between real processes.
 */
#include "CSkyrailApp.h"

#include "AppFixtures.h"
#include "DemoService.h"
#include "InstanceLock.h"
#include "ScriptedMessages.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>

namespace {

const std::string kAlreadyRunning = "TOVEK MAP Update 프로그램이 이미 실행중입니다.";
const std::string kLogFailed = "로그 파일 생성에 실패하였습니다.";
const std::string kTestMode = "테스트 모드로 동작합니다.";
// The curl error number follows; a connection that could not be made gives 7.
const std::string kVersionNotReceived = "Launcher 버전 정보를 받지 못했습니다. : ";

// The demo service stands in as the production server, so that a start without the marker runs
// through its version check quietly.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(demo.Running()) << demo.StartupLog(); }

    // The order matters: production takes its address from demo, so demo must be built first.
    TestHome home;
    DemoService demo;
    ScopedEnv production {"TOVEK_PRODUCTION_URL", demo.BaseUrl()};
    ScriptedMessages messages;
};

TEST_F(StartupTest, PlainStartOpensAnEmptyLogAndUsesTheProductionServer)
{
    std::filesystem::create_directories(home.DataFolder());
    // Left over from an earlier run, to show that a start empties the log rather than appending to
    // it.
    WriteFile(home.DataFolder() + "/TOVEKMapUpdate.log", "the previous run\n");
    RecordingApp app;
    // InitInstance returns false even when all goes well, so success is read from the main window
    // count instead.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_EQ(app.m_testMode, 0);
    EXPECT_EQ(app.BaseUrl(), demo.BaseUrl());
    EXPECT_EQ(demo.Requests().size(), 1u);
    EXPECT_EQ(ReadFile(home.DataFolder() + "/TOVEKMapUpdate.log"), "");
    EXPECT_EQ(app.mainWindowRuns, 1);
}

TEST_F(StartupTest, MarkerOfAnyKindSelectsTheTestServerWithANotice)
{
    for (const bool asFolder : {false, true}) {
        SCOPED_TRACE(asFolder ? "folder" : "file");
        // Both rounds use the same path, and the folder cannot be created while the file of the
        // first round is there.
        std::filesystem::remove_all(home.MarkerPath());
        if (asFolder)
            std::filesystem::create_directory(home.MarkerPath());
        else
            WriteFile(home.MarkerPath(), "");
        // A fresh recorder for each round, so the expected texts do not add up over the two.
        ScriptedMessages seen;
        RecordingApp app;
        app.InitInstance();
        // The notice comes first; the version request then goes to the test server, where
        // nothing listens, and not to the production one, which would have answered.
        ASSERT_EQ(seen.Texts(), (std::vector<std::string> {kTestMode, kVersionNotReceived + "7"}));
        EXPECT_EQ(seen.Shown()[0].icon, MessageIcon::Information);
        EXPECT_EQ(app.m_testMode, 1);
        EXPECT_EQ(app.BaseUrl(), "http://127.0.0.1:9");
    }
    // Covers both rounds: production saw no request at all.
    EXPECT_TRUE(demo.Requests().empty());
}

TEST_F(StartupTest, BaseUrlsComeFromTheEnvironmentWithoutTrailingSlash)
{
    // The request path begins with a slash itself, so a slash kept here would show up as
    // "//VerLauncher.do" in the target below.
    ScopedEnv slashed("TOVEK_PRODUCTION_URL", demo.BaseUrl() + "/");
    RecordingApp app;
    app.InitInstance();
    EXPECT_EQ(app.BaseUrl(), demo.BaseUrl());
    const auto requests = demo.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/VerLauncher.do?os_type=W");
}

TEST_F(StartupTest, DataFolderDefaultsToLocalShareUnderHomeAndIsCreated)
{
    // With XDG_DATA_HOME unset the data folder has to be derived from HOME.
    ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
    RecordingApp app;
    app.InitInstance();
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(home.Dir() / "home/.local/share/TOVEK/TOVEKMapUpdate.log"));
}

TEST_F(StartupTest, WithoutALockFileTheProgramStillStarts)
{
    // A plain file in the folder's place makes it impossible to create a lock file there. The
    // start must go on regardless, without a message.
    WriteFile(home.Dir() / "run", "a file where the runtime folder should be");
    RecordingApp app;
    app.InitInstance();
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(home.DataFolder() + "/TOVEKMapUpdate.log"));
}

TEST_F(StartupTest, UnusableDataFolderEndsWithTheLogFailureBeforeTheMarkerIsLookedAt)
{
    WriteFile(home.Dir() / "data", "a file where the data home should be");
    // The marker is present, so a start that went on past the log failure would show the test-mode
    // notice and set m_testMode.
    WriteFile(home.MarkerPath(), "");
    RecordingApp app;
    app.InitInstance();
    ASSERT_EQ(messages.Texts(), std::vector<std::string> {kLogFailed});
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Information);
    EXPECT_EQ(app.m_testMode, 0);
}

TEST_F(StartupTest, SecondInstanceInProcessIsToldAndTouchesNoLog)
{
    // Holds the lock from within the same process, so the lock must also exclude a second holder
    // there; POSIX record locks, which belong to the process, would not.
    platform::InstanceLock other("TOVEK MAP Update");
    ASSERT_EQ(other.Acquire(), platform::InstanceLock::Result::Acquired);
    std::filesystem::create_directories(home.DataFolder());
    const std::string log = home.DataFolder() + "/TOVEKMapUpdate.log";
    WriteFile(log, "lines of the first instance\n");
    // Were the second instance to get past the lock, the marker would add the test-mode notice to
    // the texts.
    WriteFile(home.MarkerPath(), "");

    RecordingApp app;
    app.InitInstance();
    ASSERT_EQ(messages.Texts(), std::vector<std::string> {kAlreadyRunning});
    EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Information);
    EXPECT_EQ(ReadFile(log), "lines of the first instance\n");
}

// Two real processes: the first holds its place at the test-mode notice with a line in its log;
// the second must be turned away without truncating that log.
TEST_F(StartupTest, SecondProcessIsTurnedAwayAndTheFirstKeepsItsLog)
{
    // The marker brings up the notice at which the first probe waits. The test address leads to
    // the demo service, so the version check that follows adds no failure message to the output.
    WriteFile(home.MarkerPath(), "");
    ScopedEnv test("TOVEK_TEST_URL", demo.BaseUrl());
    const QString probe = QString::fromUtf8(STARTUP_PROBE_PATH);

    QProcess first;
    // The children get the environment as the fixture has changed it, and so share one home, one
    // lock and one log.
    first.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    first.start(probe, {"hold"});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray firstOutput;
    // Output may arrive in pieces, so reading goes on until a whole line is there or ten seconds
    // bring nothing new. That line shows that the first process has the lock and has reached its
    // notice.
    while (!firstOutput.contains("\n") && first.waitForReadyRead(10000))
        firstOutput += first.readAllStandardOutput();
    ASSERT_EQ(firstOutput.toStdString(), "information|" + kTestMode + "\n");

    QProcess second;
    // Started without "hold", so it ends by itself once it has printed its notice.
    second.start(probe, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.readAllStandardOutput().toStdString(), "information|" + kAlreadyRunning + "\n");

    const std::string log = home.DataFolder() + "/TOVEKMapUpdate.log";
    // The line would be gone if the second process had opened the log afresh before looking at the
    // lock.
    EXPECT_NE(ReadFile(log).find("written by the first instance"), std::string::npos);

    // End of input finishes the probe's reading loop; it then answers the notice and runs to its
    // end.
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(10000));

    // The lock went with the first process: a new start gets in.
    QProcess third;
    third.start(probe, {});
    ASSERT_TRUE(third.waitForFinished(10000));
    EXPECT_EQ(third.readAllStandardOutput().toStdString(), "information|" + kTestMode + "\n");
}

}  // namespace
