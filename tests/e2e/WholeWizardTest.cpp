// The whole program as the owner meets it, off screen, against the demo map service: the start-up
// sequence, every page of the wizard, the download with one pause, and the completion, which closes
// the program and asks for a shutdown. A script on a timer plays the owner.

#include "BitmapButton.h"
#include "BitmapCheckBox.h"
#include "CSkyrailApp.h"
#include "CSkyrailDlg.h"
#include "CStep1Dlg.h"
#include "CStep2Dlg.h"
#include "CStep3Dlg.h"
#include "CStep4Dlg.h"
#include "CStep5Dlg.h"
#include "DemoService.h"
#include "DownloadSession.h"
#include "FolderChooser.h"
#include "LogindMock.h"
#include "ScriptedMessages.h"
#include "TempDir.h"
#include "TestSticks.h"
#include "TransferFixtures.h"
#include "WebView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class ChosenFolder final : public FolderChooser {
public:
    explicit ChosenFolder(std::string folder) : m_folder(std::move(folder)) { SetChooser(this); }
    ~ChosenFolder() override { SetChooser(nullptr); }

protected:
    std::optional<std::string> Ask(QWidget*) override { return m_folder; }

private:
    std::string m_folder;
};

// The owner's part: each step waits until the wizard is where it acts.
class Owner final {
public:
    explicit Owner(std::string vin) : m_vin(std::move(vin)) {}

    // Called every 100 ms while the program runs; true once the owner has nothing more to do.
    bool Act()
    {
        CSkyrailDlg* window = MainWindow();
        if (!window)
            return m_step == Step::Finished;
        switch (m_step) {
        case Step::Lookup:
            // The options first: the lookup stores them with the vehicle number.
            window->m_pStep5->m_exitWhenDone->setChecked(true);
            window->m_pStep5->m_shutdownWhenDone->setChecked(true);
            QTest::keyClicks(window->m_pStep1->m_vinEdit, QString::fromStdString(m_vin));
            Click(window->m_pStep1->m_okButton);
            m_step = Step::Summary;
            break;
        case Step::Summary:
            if (window->m_pStep2->isVisible()) {
                Click(window->m_pStep2->m_nextButton);
                m_step = Step::SkipFormat;
            }
            break;
        case Step::SkipFormat:
            if (window->m_pStep3->isVisible()) {
                Click(window->m_pStep3->m_nextButton);
                m_step = Step::Destination;
            }
            break;
        case Step::Destination:
            if (window->m_pStep4->isVisible()) {
                // The program's own download but for a small scratch write at its end, which the
                // tests of the stick's checks cover.
                DownloadSession::Tuning tuning;
                tuning.scratchBytes = kTestScratchBytes;
                window->m_pStep5->SetTuningForTesting(tuning);
                Click(window->m_pStep4->m_browseButton);
                Click(window->m_pStep4->m_downloadButton);
                m_step = Step::Pause;
            }
            break;
        case Step::Pause:
            if (window->m_pStep5->Progress().DoneBytes() > 0) {
                Click(window->m_pStep5->m_pauseButton);
                m_step = Step::Resume;
                m_waits = 0;
            }
            break;
        case Step::Resume:
            // The chunk being written when the owner clicked is still credited; once the worker
            // stands at its gate nothing more may arrive. Half a second of standing still, then on.
            if (!m_held) {
                m_held = window->m_pStep5->Controller().HeldAtGate();
                m_pausedAt = window->m_pStep5->Progress().DoneBytes();
                if (!m_held && ++m_waits < 100)
                    break;
                m_waits = 0;
            }
            if (++m_waits < 5)
                break;
            frozen = m_held && window->m_pStep5->Progress().DoneBytes() == m_pausedAt;
            Click(window->m_pStep5->m_pauseButton);
            paused = true;
            m_step = Step::Finished;
            break;
        case Step::Finished:
            break;
        }
        return false;
    }

    bool paused = false;
    bool frozen = false;

private:
    enum class Step { Lookup, Summary, SkipFormat, Destination, Pause, Resume, Finished };

    static CSkyrailDlg* MainWindow()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<CSkyrailDlg*>(widget); window && window->isVisible())
                return window;
        return nullptr;
    }

    static void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    std::string m_vin;
    Step m_step = Step::Lookup;
    uint64_t m_pausedAt = 0;
    bool m_held = false;
    int m_waits = 0;
};

void EnsureApplication()
{
    if (QApplication::instance())
        return;
    platform::PrepareWebEngine();
    static int argc = 1;
    static char name[] = "e2e_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

TEST(WholeWizardTest, FromTheVehicleNumberToAFinishedStickAndAShutdown)
{
    EnsureApplication();
    DemoService::Options options;
    options.largeFileSize = 24 << 20;
    options.pace = 8 << 20; // a few seconds, time enough for the pause
    DemoService demo(options);
    ASSERT_TRUE(demo.Running()) << demo.StartupLog();
    TestHome home;
    WriteFile(home.MarkerPath(), "");
    const ScopedEnv testService("TOVEK_TEST_URL", demo.BaseUrl());
    LogindMock logind;
    ASSERT_TRUE(logind.Running()) << logind.Log();
    ScriptedMessages messages;
    TempDir destination;
    const ChosenFolder chooser(destination.Path());

    Owner owner("A123456");
    QTimer script;
    script.setInterval(100);
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (owner.Act())
            script.stop();
    });
    // Should the program never finish, the test ends it rather than hang.
    QTimer::singleShot(std::chrono::minutes(5), [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->close();
    });
    script.start();
    {
        CSkyrailApp app;
        EXPECT_FALSE(app.InitInstance()); // returns when the program closed itself
    }
    script.stop();

    EXPECT_EQ(messages.Texts(), (std::vector<std::string> {"테스트 모드로 동작합니다.", "다운로드가 완료되었습니다"}));
    EXPECT_TRUE(owner.paused);
    EXPECT_TRUE(owner.frozen) << "bytes arrived while paused, or the worker never stood still";

    // Every map file arrived whole; the codes are extracted and their zip is gone.
    UpdateInfo manifest;
    ASSERT_EQ(manifest.LoadManifest(home.DataFolder() + "/data.json"), 0);
    size_t files = 0;
    for (uint32_t i = 0; i < manifest.FileCount; ++i) {
        const ManifestEntry& entry = manifest.list[i];
        std::string path = destination.Path() + "/" + entry.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (entry.isFolder) {
            EXPECT_TRUE(fs::is_directory(path)) << path;
            continue;
        }
        ++files;
        EXPECT_EQ(Md5OfFile(path), Lower(entry.md5)) << path;
    }
    EXPECT_FALSE(fs::exists(destination / "FSC/A123456.zip"));
    EXPECT_FALSE(fs::is_empty(destination / "FSC"));

    EXPECT_EQ(demo.Reports(), std::vector<std::string> {"vin=A123456&src=map&ver=2024.05&os=W"});
    EXPECT_EQ(ReadFile(home.DataFolder() + "/tovek.ini"), "[TOVEK]\nVIN=A123456\nExitProgram=1\nExitSystem=1\n");

    const std::string log = ReadFile(home.DataFolder() + "/TOVEKMapUpdate.log");
    size_t finished = 0;
    for (size_t at = 0; (at = log.find("] End file download : ", at)) != std::string::npos; ++at)
        ++finished;
    EXPECT_GE(finished, files) << log;
    EXPECT_NE(log.find("] End of thread...\n"), std::string::npos) << log;

    std::vector<std::string> calls;
    for (const LogindMock::Call& call : logind.Calls())
        if (call.method != "Inhibit")
            calls.push_back(call.method + " " + (call.args.empty() ? "" : call.args.front()));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "SetWallMessage TOVEK Navigation Map Download Service 프로그램에서 시스템을 종료합니다.");
    EXPECT_EQ(calls[1], "ScheduleShutdown poweroff");
}

}  // namespace
