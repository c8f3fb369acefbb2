/*
 * Runs the upgrade dialog as a real widget against a demo service that hosts the installer, and
 * checks its layout, a finished download, the failures, the https rule and the ways of ending it
 * early. Each test builds a launcher reply and gives it to the dialog. It then calls exec(), which
 * returns once the dialog has ended itself, or show() when the test must act during the download.
 * Results are read from the scripted messages, the recording opener, the service's request log and
 * the file on disk. Child widgets are found by the object names "2", "1038" and "1042".
 */
#include "CUpgradeDlg.h"

#include "AppFixtures.h"
#include "DemoService.h"
#include "HttpClient.h"
#include "ScriptedMessages.h"
#include "ServiceRequests.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

// The fixed start of the failure text. Tests append the installer's URL, a comma and the result
// code, and compare the whole, so a change to the wording or the order breaks them.
const std::string kFailed = "업데이트 파일 다운로드에 실패했습니다. : ";

uint64_t FileSizeOf(const std::string& path)
{
    // The error_code overload does not throw when the file is not there yet. A missing file counts
    // as 0 bytes, which lets a test poll before the download has created it.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The upgrade dialog against the demo service's installer host, in a home of its own.
class UpgradeDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    // A fatal failure here makes gtest skip the test body, so no dialog runs against a service
    // that is not up.
    void SetUp() override { ASSERT_TRUE(demo.Running()) << demo.StartupLog(); }

    // The launcher reply of the demo service, with another file name when one is given.
    LauncherInfo Launcher(const std::string& fileName = std::string(demo::kInstallerName)) const
    {
        // The installer's URL is put together from these four fields as host + src + "/Win/" + ver
        // + "/" + file_name.
        LauncherInfo launcher;
        launcher.host = demo.FileHostUrl();
        launcher.src = std::string(demo::kInstallerSrc);
        launcher.ver = std::string(demo::kDefaultLauncherVer);
        launcher.file_name = fileName;
        return launcher;
    }

    // Where the installer of that name lies on the file host, as a URL path.
    static std::string UrlPath(const std::string& fileName = std::string(demo::kInstallerName))
    {
        // Faults are set on this path and logged requests are compared with it, so it must match
        // the path the dialog asks for.
        return std::string(demo::kFilesPath) + std::string(demo::kInstallerSrc) + "/Win/"
               + std::string(demo::kDefaultLauncherVer) + "/" + fileName;
    }

    // The file on disk behind that URL path. Writing to it changes what the service hands out.
    std::string Served(const std::string& fileName = std::string(demo::kInstallerName)) const
    {
        return demo.DataFolder() + UrlPath(fileName);
    }

    // The local copy under the default installer name; it does not follow a test that passes
    // another name.
    std::string Local() const { return home.DataFolder() + "/" + std::string(demo::kInstallerName); }

    static QProgressBar& Bar(CUpgradeDlg& dialog) { return *dialog.findChild<QProgressBar*>("1038"); }

    // Declared first, so it is set up before the service and torn down after it.
    TestHome home;
    DemoService demo;
    ModalWatchdog watchdog;
};

TEST_F(UpgradeDlgTest, LayoutIsTheDialogsUnitsInPixels)
{
    CUpgradeDlg dialog(Launcher(), demo.BaseUrl());
    EXPECT_EQ(dialog.windowTitle(), "TOVEK MAP Update");
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    EXPECT_EQ(dialog.minimumSize(), QSize(464, 98));
    EXPECT_EQ(dialog.maximumSize(), QSize(464, 98));
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);

    const struct {
        const char* id;
        QRect geometry;
    } controls[] = {
        {"2", {378, 63, 75, 23}},
        {"1038", {11, 34, 443, 20}},
        {"1042", {11, 11, 443, 13}},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.id);
        const auto* widget = dialog.findChild<QWidget*>(control.id);
        // Fatal, because the next line dereferences the widget.
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), control.geometry);
    }
    EXPECT_EQ(dialog.findChild<QPushButton*>("2")->text(), "취소");
    const auto* label = dialog.findChild<QLabel*>("1042");
    EXPECT_EQ(label->text(), "TOVEK MAP Update 프로그램 업그레이드 중입니다.");
    // The Korean fonts run wider than the Windows dialog font; the text must still fit whole.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    EXPECT_LE(label->fontMetrics().height(), label->height());
}

TEST_F(UpgradeDlgTest, FinishedInstallerFillsTheBarInKibibytesAndGoesToTheOpener)
{
    std::string installer(3000000, '\0');
    // The i / 4096 term makes each 4096-byte block differ from the one before it. With i * 7 alone
    // the bytes would repeat every 256, and a lost or swapped block could go unnoticed.
    for (size_t i = 0; i < installer.size(); ++i)
        installer[i] = static_cast<char>(i * 7 + i / 4096);
    WriteFile(Served(), installer);
    // A file of the same name is already there, so the test also proves that it is replaced, not
    // continued or appended to.
    WriteFile(Local(), "an older installer of the same name");

    ScriptedMessages messages;
    RecordingOpener opener;
    CUpgradeDlg dialog(Launcher(), demo.BaseUrl());
    dialog.exec();

    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_EQ(Bar(dialog).minimum(), 0);
    // 3000000 bytes / 1024 = 2929.7, cut to 2929. The maximum and the final value must be rounded
    // the same way, or a finished bar would not look full.
    EXPECT_EQ(Bar(dialog).maximum(), 2929);
    EXPECT_EQ(Bar(dialog).value(), 2929);
    // The opener gets the path only once the whole file is on disk.
    ASSERT_EQ(opener.Paths().size(), 1u);
    EXPECT_EQ(opener.Paths()[0].path, Local());
    EXPECT_EQ(opener.Paths()[0].size, installer.size());
    EXPECT_EQ(ReadFile(Local()), installer);
    // Handed to the desktop, never made executable here.
    EXPECT_EQ(std::filesystem::status(Local()).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    const auto requests = demo.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, UrlPath());
    // The range starts at 0 although a local file existed, so the download does not resume from
    // its length.
    EXPECT_EQ(requests[0].range, "bytes=0-");
}

TEST_F(UpgradeDlgTest, FailureIsShownOnceAndNothingIsOpened)
{
    // The file exists but holds no bytes, so this case fails on the empty body and not with a 404.
    WriteFile(Served("empty.exe"), "");
    const struct {
        const char* name;
        std::string fileName;
        std::optional<DemoService::Fault> fault;
        // Holds an HTTP status such as 404, a curl code, or one of the dialog's own codes for a
        // name it refuses before sending a request.
        int32_t result;
        bool requested;
    } cases[] = {
        {"not on the host", "missing.exe", std::nullopt, 404, true},
        {"server error", std::string(demo::kInstallerName), DemoService::Fault::Status(500), 500, true},
        {"empty reply", "empty.exe", std::nullopt, CURLE_GOT_NOTHING, true},
        {"body ends early", std::string(demo::kInstallerName), DemoService::Fault::DropAfter(100000),
         CURLE_PARTIAL_FILE, true},
        {"name with a folder", "../escaped.exe", std::nullopt, CUpgradeDlg::kUnsafeFileName, false},
        {"name below a folder", "sub/setup.exe", std::nullopt, CUpgradeDlg::kUnsafeFileName, false},
        {"dot", ".", std::nullopt, CUpgradeDlg::kUnsafeFileName, false},
        {"dot dot", "..", std::nullopt, CUpgradeDlg::kUnsafeFileName, false},
        {"no name", "", std::nullopt, CUpgradeDlg::kUnsafeFileName, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults outlast a case. Without this the 500 set for the default installer would still be
        // there for later cases.
        ASSERT_TRUE(demo.ClearFaults());
        if (c.fault) {
            ASSERT_TRUE(demo.SetFault(UrlPath(c.fileName), *c.fault));
        }
        // The request log grows over all the cases, so each one compares with the count at its
        // start.
        const size_t requestsBefore = demo.Requests().size();
        ScriptedMessages messages;
        RecordingOpener opener;
        const LauncherInfo launcher = Launcher(c.fileName);
        CUpgradeDlg dialog(launcher, demo.BaseUrl());
        dialog.exec();
        // Anything still queued would show a second text now.
        QTest::qWait(100);

        // The text quotes the file name as the reply gave it, even a refused one such as
        // "../escaped.exe".
        const std::string url = launcher.host + launcher.src + "/Win/" + launcher.ver + "/" + c.fileName;
        ASSERT_EQ(messages.Texts(), std::vector<std::string> {kFailed + url + ", " + std::to_string(c.result)});
        EXPECT_EQ(messages.Shown()[0].icon, MessageIcon::Error);
        EXPECT_EQ(messages.Shown()[0].owner, &dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(opener.Paths().empty());
        EXPECT_EQ(demo.Requests().size(), requestsBefore + (c.requested ? 1 : 0));
    }
    EXPECT_FALSE(std::filesystem::exists(home.Dir() / "data/escaped.exe"));
}

// The installer's scripts run as root: a service reached over https never hands out an installer
// over plain http, whatever the reply names.
TEST_F(UpgradeDlgTest, AnHttpsServiceHasItsInstallerFetchedOnlyOverHttps)
{
    const struct {
        const char* scene;
        std::string service;
        std::string host;
        int32_t result;
    } cases[] = {
        {"an http installer", "https://mapupdate.tovek.co.kr", demo.FileHostUrl(), CUpgradeDlg::kInsecureInstaller},
        {"the scheme in capitals", "HTTPS://mapupdate.tovek.co.kr", demo.FileHostUrl(),
         CUpgradeDlg::kInsecureInstaller},
        // Fetched, and failing only because nothing listens there.
        {"an https installer", "https://mapupdate.tovek.co.kr", "https://127.0.0.1:9", CURLE_COULDNT_CONNECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        const size_t requestsBefore = demo.Requests().size();
        ScriptedMessages messages;
        RecordingOpener opener;
        LauncherInfo launcher = Launcher();
        launcher.host = c.host;
        CUpgradeDlg dialog(launcher, c.service);
        dialog.exec();

        EXPECT_EQ(messages.Texts(), std::vector<std::string> {kFailed + ServiceRequests::InstallerUrl(launcher) + ", "
                                                              + std::to_string(c.result)});
        EXPECT_TRUE(opener.Paths().empty());
        // The http cases name the running demo service as host, so an unchanged count shows that
        // the refusal came before any request.
        EXPECT_EQ(demo.Requests().size(), requestsBefore);
        EXPECT_FALSE(std::filesystem::exists(Local()));
    }
}

// The download is held up half-way; Return, Enter and Escape must not end it, and each way of
// ending the dialog stops the thread at once, shows nothing and keeps what arrived.
TEST_F(UpgradeDlgTest, EndingMidDownloadStopsAtOnceWithoutATextAndKeepsThePartialFile)
{
    using Dialog = std::unique_ptr<CUpgradeDlg>;
    // The service sends this many bytes and then stalls, so the bar must come to rest at 300000 /
    // 1024 = 292.
    constexpr uint64_t kArrived = 300000;
    ASSERT_TRUE(demo.SetFault(UrlPath(), DemoService::Fault::StallAfter(kArrived)));
    const struct {
        const char* name;
        // Takes the owning pointer by reference so that one of the ways can destroy the dialog.
        std::function<void(Dialog&)> end;
    } ways[] = {
        {"cancel button", [](Dialog& dialog) { QTest::mouseClick(dialog->findChild<QPushButton*>("2"), Qt::LeftButton); }},
        {"close button", [](Dialog& dialog) { dialog->close(); }},
        {"dialog destroyed", [](Dialog& dialog) { dialog.reset(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Removes the partial file of the previous way; otherwise the size check at the end could
        // pass on old bytes.
        std::filesystem::remove(Local());
        ScriptedMessages messages;
        RecordingOpener opener;
        auto dialog = std::make_unique<CUpgradeDlg>(Launcher(), demo.BaseUrl());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Bar(*dialog).value() == static_cast<int>(kArrived / 1024); }, 30000));

        auto* cancel = dialog->findChild<QPushButton*>("2");
        cancel->setFocus();
        // Each key goes to the focused button and to the dialog itself, since QDialog has its own
        // handling: Escape rejects, and Return or Enter presses a default button.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(cancel, key);
            QTest::keyClick(dialog.get(), key);
        }
        QTest::qWait(50);
        ASSERT_TRUE(dialog->isVisible());

        way.end(dialog);
        // The pointer is null after the way that destroys the dialog, so it is tested first.
        EXPECT_TRUE(!dialog || !dialog->isVisible());
        QTest::qWait(100);
        EXPECT_TRUE(messages.Shown().empty());
        EXPECT_TRUE(opener.Paths().empty());
        // Exactly the bytes that arrived: none lost when the thread stops, and the file not
        // deleted.
        EXPECT_EQ(FileSizeOf(Local()), kArrived);
    }
}

// The whole installer arrives while the window is busy, and the user cancels before its reports
// are handled: the cancel wins, and the reports still queued open nothing.
TEST_F(UpgradeDlgTest, CancelBeforeTheLastReportIsHandledOpensNothing)
{
    const uint64_t size = std::filesystem::file_size(Served());
    ScriptedMessages messages;
    RecordingOpener opener;
    CUpgradeDlg dialog(Launcher(), demo.BaseUrl());
    dialog.show();
    // Sleeps instead of using QTest::qWait, because the event loop must not run here: the reports
    // have to stay queued while the file grows to full size. It gives up after 6000 waits of 10
    // ms, about a minute.
    for (int wait = 0; wait < 6000 && FileSizeOf(Local()) != size; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(FileSizeOf(Local()), size);
    // Still 0 although the file is complete, which proves that no report has been handled before
    // the click.
    EXPECT_EQ(Bar(dialog).value(), 0);

    QTest::mouseClick(dialog.findChild<QPushButton*>("2"), Qt::LeftButton);
    // Now the queued reports get their turn, after the cancel.
    QTest::qWait(100);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_TRUE(opener.Paths().empty());
}

}  // namespace
