/*
 * Runs the start-up in this process and follows its version check from the server's reply to the
 * upgrade offer and what comes of it. A test first sets the demo service's reply and any fault,
 * then queues the answers to the message boxes, and then calls InitInstance, which goes through
 * the whole sequence before it returns. The outcome is read from the texts shown, the files handed
 * to the opener and the number of times the main window was reached. The demo service lives for a
 * whole test, so its reply and faults carry over from case to case until they are set anew.
 */
#include "CSkyrailApp.h"

#include "AppFixtures.h"
#include "DemoService.h"
#include "HttpClient.h"
#include "NginxServer.h"
#include "ScriptedMessages.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

const std::string kQuestion = "TOVEK MAP Update 를 업그레이드 하시겠습니까?";
const std::string kMandatory = "업데이트하지 않으면 더이상 진행할 수 없습니다.";
// The curl error number is appended to this text.
const std::string kNotReceived = "Launcher 버전 정보를 받지 못했습니다. : ";
const std::string kBadReply = "Launcher 버전 정보 취득 시 에러가 발생했습니다.";
const std::string kTestMode = "테스트 모드로 동작합니다.";

// The start-up's version check and upgrade offer, against the demo service as the production
// server.
class SelfUpdateTest : public ::testing::Test {
protected:
    // The upgrade dialog is a window and needs the QApplication.
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override { ASSERT_TRUE(demo.Running()) << demo.StartupLog(); }

    std::string InstallerPath() const { return home.DataFolder() + "/" + std::string(demo::kInstallerName); }

    // Members are built in this order and destroyed in reverse: demo has to exist before
    // production can take its address, and the variable is given up before the service goes away.
    TestHome home;
    DemoService demo;
    ScopedEnv production {"TOVEK_PRODUCTION_URL", demo.BaseUrl()};
    ModalWatchdog watchdog;
};

TEST_F(SelfUpdateTest, OnlyAVersionNewerAsTextIsOffered)
{
    const struct {
        const char* ver;
        bool offered;
    } cases[] = {
        {"2.0.0.1", false},  {"2.0.0.2", true},  {"2.0.0.10", true}, {"2.1", true},
        {"10.0.0.0", false}, {"2.0.0.0", false}, {"2.0.0", false},   {"2.0.0.1.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ver);
        ASSERT_TRUE(demo.SetLauncher(c.ver, "N"));
        // No answer is queued, so an offer counts as declined; with force "N" the main window must
        // then still open.
        ScriptedMessages messages;
        RecordingApp app;
        app.InitInstance();
        EXPECT_EQ(app.m_launcherInfo.LauncherInfo.ver, c.ver);
        if (c.offered) {
            ASSERT_EQ(messages.Texts(), std::vector<std::string> {kQuestion});
            EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Question);
            EXPECT_EQ(messages.Shown()[0].buttons, MessageButtons::YesNo);
        } else {
            EXPECT_TRUE(messages.Shown().empty());
        }
        // Declined or not offered, the start goes on.
        EXPECT_EQ(app.mainWindowRuns, 1);
    }
}

// The byte-level cases of the comparison that no demo version label can carry.
TEST(LauncherVersionTest, ComparesUnsignedBytesAndOffersNothingAgainstAnUnknownVersion)
{
    const struct {
        const char* offered;
        const char* own;
        bool newer;
    } cases[] = {
        {"2.0.0.\xC0", "2.0.0.1", true}, // above 0x7f: a signed comparison would call it older
        {"2.0.0.1", "2.0.0.\xC0", false},
        {"2.0.0.2", "", false},
        {"", "2.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.offered) + " against " + c.own);
        EXPECT_EQ(CSkyrailApp::IsNewerVersion(c.offered, c.own), c.newer);
    }
}

// Lower-case "y" and an empty value count as not mandatory, so the user may decline and carry on.
TEST_F(SelfUpdateTest, DecliningEndsTheProgramOnlyWhenForceIsExactlyY)
{
    const struct {
        const char* force;
        bool ends;
    } cases[] = {
        {"Y", true},
        {"N", false},
        {"y", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("force '") + c.force + "'");
        ASSERT_TRUE(demo.SetLauncher("2.0.0.2", c.force));
        RecordingOpener opener;
        ScriptedMessages messages;
        // Queued ahead, because the question is asked and answered inside InitInstance.
        messages.AnswerNext(MessageAnswer::No);
        RecordingApp app;
        app.InitInstance();
        if (c.ends) {
            // A mandatory upgrade that is declined shows a second box, and the main window is not
            // reached.
            ASSERT_EQ(messages.Texts(), (std::vector<std::string> {kQuestion, kMandatory}));
            EXPECT_EQ(messages.Shown()[1].icon, MessageIcon::Information);
            EXPECT_EQ(app.mainWindowRuns, 0);
        } else {
            EXPECT_EQ(messages.Texts(), std::vector<std::string> {kQuestion});
            EXPECT_EQ(app.mainWindowRuns, 1);
        }
        EXPECT_TRUE(opener.Paths().empty());
    }
}

// Yes runs the upgrade dialog; whichever way it ends, the main window never opens.
TEST_F(SelfUpdateTest, AcceptingRunsTheUpgradeDialogInsteadOfTheMainWindow)
{
    const struct {
        const char* name;
        const char* force;
        std::optional<DemoService::Fault> fault;
        bool opened;
    } cases[] = {
        {"installer arrives", "N", std::nullopt, true},
        {"mandatory installer arrives", "Y", std::nullopt, true},
        {"installer missing", "N", DemoService::Fault::Status(404), false},
    };
    // The path under which the demo service offers the installer of 2.0.0.2. It serves both as the
    // place for the 404 and, below the service's data folder, as the original that the download is
    // compared with.
    const std::string urlPath = std::string(demo::kFilesPath) + std::string(demo::kInstallerSrc) + "/Win/2.0.0.2/"
                                + std::string(demo::kInstallerName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(demo.SetLauncher("2.0.0.2", c.force));
        ASSERT_TRUE(demo.ClearFaults());
        if (c.fault) {
            ASSERT_TRUE(demo.SetFault(urlPath, *c.fault));
        }
        RecordingOpener opener;
        ScriptedMessages messages;
        messages.AnswerNext(MessageAnswer::Yes);
        RecordingApp app;
        app.InitInstance();
        EXPECT_EQ(app.mainWindowRuns, 0);
        ASSERT_FALSE(messages.Texts().empty());
        EXPECT_EQ(messages.Texts()[0], kQuestion);
        if (c.opened) {
            // The question alone: a successful download reports nothing more through a message
            // box.
            EXPECT_EQ(messages.Shown().size(), 1u);
            ASSERT_EQ(opener.Paths().size(), 1u);
            EXPECT_EQ(opener.Paths()[0].path, InstallerPath());
            // The same bytes as the served file, so a cut-off download or a saved error page would
            // fail here.
            EXPECT_EQ(ReadFile(InstallerPath()), ReadFile(demo.DataFolder() + urlPath));
        } else {
            // The question, then the error. No installer may reach the opener after a failed
            // download.
            ASSERT_EQ(messages.Shown().size(), 2u);
            EXPECT_EQ(messages.Shown()[1].icon, MessageIcon::Error);
            EXPECT_TRUE(opener.Paths().empty());
        }
    }
}

TEST_F(SelfUpdateTest, FailedCheckIsShownAndTheMainWindowStillOpens)
{
    const struct {
        const char* name;
        std::string production;
        std::optional<DemoService::Fault> fault;
        const char* res;
        std::string text;
    } cases[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(NginxServer::FreePort()), std::nullopt, "Y",
         kNotReceived + std::to_string(CURLE_COULDNT_CONNECT)},
        {"error page instead of JSON", demo.BaseUrl(), DemoService::Fault::Status(500), "Y", kBadReply},
        {"res N", demo.BaseUrl(), std::nullopt, "N", kBadReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the 500 of the second case would still answer the third, which is about a
        // well-formed reply with res "N".
        ASSERT_TRUE(demo.ClearFaults());
        if (c.fault) {
            ASSERT_TRUE(demo.SetFault("/VerLauncher.do", *c.fault));
        }
        // The reply names a newer, mandatory version. Had the start-up used it despite the
        // failure, the upgrade question would appear among the texts.
        ASSERT_TRUE(demo.SetLauncher("2.0.0.2", "Y", c.res));
        // Replaces the fixture's address for this one case; in the first case it leads to a port
        // where nothing listens.
        ScopedEnv server("TOVEK_PRODUCTION_URL", c.production);
        ScriptedMessages messages;
        RecordingApp app;
        app.InitInstance();
        ASSERT_EQ(messages.Texts(), std::vector<std::string> {c.text});
        EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Error);
        EXPECT_EQ(app.mainWindowRuns, 1);
    }
}

TEST_F(SelfUpdateTest, TestMarkerSendsTheVersionRequestToTheTestServer)
{
    // An empty file will do, as the marker counts by being there.
    WriteFile(home.MarkerPath(), "");
    // Were the request sent to production, nothing would answer it there.
    ScopedEnv unreachable("TOVEK_PRODUCTION_URL", "http://127.0.0.1:" + std::to_string(NginxServer::FreePort()));
    ScopedEnv test("TOVEK_TEST_URL", demo.BaseUrl());
    ASSERT_TRUE(demo.SetLauncher("2.0.0.2", "N"));
    ScriptedMessages messages;
    RecordingApp app;
    app.InitInstance();
    EXPECT_EQ(messages.Texts(), (std::vector<std::string> {kTestMode, kQuestion}));
    const auto requests = demo.Requests();
    // A single request in all, so the check is neither repeated nor sent twice to the test server.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/VerLauncher.do?os_type=W");
    EXPECT_EQ(requests[0].userAgent, "TOVEK");
    EXPECT_EQ(app.mainWindowRuns, 1);
}

}  // namespace
