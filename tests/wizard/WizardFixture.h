#pragma once

#include "ActivityLog.h"
#include "CSkyrailDlg.h"
#include "DemoService.h"
#include "DownloadSession.h"
#include "DriveBackend.h"
#include "FolderChooser.h"
#include "ScriptedMessages.h"
#include "TempDir.h"
#include "TestSticks.h"
#include "VolumeEvents.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

// The download page as every window of the tests has it: the next attempt 50 ms after a failed
// one, and a small scratch write at the end.
inline constexpr DownloadSession::Tuning kPageTestTuning {.retryWaitMs = 50, .scratchBytes = kTestScratchBytes};

// Creates the application once per test program, with what the embedded browser needs first.
void EnsureApplication();

// Drives that exist only in the test: the page lists them, and a format records the drive it was
// given instead of writing anything.
class FakeDrives final : public DriveBackend {
public:
    FakeDrives();
    ~FakeDrives() override;

    std::vector<RemovableDriveInfo> Enumerate() override;
    DriveFormat Format(const RemovableDriveInfo& drive) override;
    std::string FailureText() const override { return failureText; }

    std::vector<RemovableDriveInfo> drives;
    std::vector<std::string> formatted;           // the names, in order
    std::vector<DriveIdentity> formattedIdentities; // the media the page asked for, in order
    DriveFormat outcome = DriveFormat::Formatted;
    std::string failureText = "Failed to lock device\n";
    int enumerations = 0;
};

// The kernel names of the drives, in order.
std::vector<std::string> Names(const std::vector<RemovableDriveInfo>& drives);

// Volume events written into a pipe by the test: each byte is one event.
class PipeVolumeEvents final : public VolumeEvents {
public:
    PipeVolumeEvents(int readFd) : m_fd(readFd) {}
    int FileDescriptor() const override { return m_fd; }
    int DispatchPending() override;

private:
    int m_fd;
};

// Answers the folder chooser from the test.
class ScriptedChooser final : public FolderChooser {
public:
    ScriptedChooser();
    ~ScriptedChooser() override;

    std::optional<std::string> answer;
    int asked = 0;

protected:
    std::optional<std::string> Ask(QWidget* owner) override;
};

// The main window with the system move recorded instead of asked of the window system.
class TestMainWindow final : public CSkyrailDlg {
public:
    using CSkyrailDlg::CSkyrailDlg;
    int moves = 0;

protected:
    void StartWindowMove() override { ++moves; }
};

// One main window against the demo service, in a home of its own, with fake drives, a scripted
// chooser and message boxes, and a pipe for volume events.
class WizardTest : public ::testing::Test {
protected:
    WizardTest() : WizardTest(DemoService::Options()) {}
    explicit WizardTest(const DemoService::Options& service);
    ~WizardTest() override;

    // Builds and shows the main window; baseUrl defaults to the demo service.
    TestMainWindow& Open(const std::optional<std::string>& baseUrl = std::nullopt);
    // Sends n volume events.
    void SignalVolumes(int n);
    // The window has taken every volume event sent.
    bool VolumeEventsTaken() const;

    // The page of that id, and a control of it found by its resource number.
    QWidget* Page(int id) const;
    template <class Control>
    Control* Find(int pageId, int id) const
    {
        return Page(pageId)->findChild<Control*>(QString::number(id));
    }
    // The id of the one page that shows; 0 when none or several do.
    int ShownPage() const;

    // Types vin into page 1 and presses OK.
    void LookUp(const std::string& vin);
    void Click(QWidget* widget);

    std::string IniText() const;

    TestHome home;
    // The system bus is the test's own or none: nothing here may reach the machine's logind.
    ScopedEnv noSystemBus {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovek-test-system-bus"};
    // Nor the owner's desktop: notifications and the taskbar go to the test's session bus or none.
    ScopedEnv noSessionBus {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovek-test-session-bus"};
    DemoService demo;
    ActivityLog log;
    ScriptedMessages messages;
    FakeDrives drives;
    ScriptedChooser chooser;
    std::unique_ptr<TestMainWindow> window;

private:
    int m_pipe[2] = {-1, -1};
};
