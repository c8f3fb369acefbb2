/*
 * Puts one main window among substitutes a test can steer. The fake drives and the scripted
 * chooser register themselves through static setters when built and withdraw when destroyed, so
 * they answer for as long as the fixture lives. Volume events travel through a pipe: SignalVolumes
 * writes bytes, the window drains them through PipeVolumeEvents, and VolumeEventsTaken sees when
 * none are left. Open must come before the page helpers, which dereference the window.
 */
#include "WizardFixture.h"

#include "BitmapButton.h"
#include "CStep1Dlg.h"
#include "CStep5Dlg.h"
#include "DesktopIntegration.h"
#include "WebView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

void EnsureApplication()
{
    if (QApplication::instance())
        return;
    platform::PrepareWebEngine();
    // QApplication keeps references to argc and argv, so they must outlive this call, hence
    // static.
    static int argc = 1;
    static char name[] = "wizard_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    platform::IntegrateWithDesktop();
}

FakeDrives::FakeDrives()
{
    DriveBackend::Set(this);
}

FakeDrives::~FakeDrives()
{
    DriveBackend::Set(nullptr);
}

std::vector<RemovableDriveInfo> FakeDrives::Enumerate()
{
    ++enumerations;
    return drives;
}

DriveFormat FakeDrives::Format(const RemovableDriveInfo& drive)
{
    formatted.push_back(drive.name);
    formattedIdentities.push_back(drive.identity);
    return outcome;
}

std::vector<std::string> Names(const std::vector<RemovableDriveInfo>& drives)
{
    std::vector<std::string> names;
    for (const RemovableDriveInfo& drive : drives)
        names.push_back(drive.name);
    return names;
}

int PipeVolumeEvents::DispatchPending()
{
    char events[64];
    int count = 0;
    // Reads until the non-blocking pipe has nothing more, when read returns -1; 70 waiting bytes
    // come as 64 and 6 and count as 70 events.
    for (ssize_t n; (n = ::read(m_fd, events, sizeof events)) > 0;)
        count += static_cast<int>(n);
    return count;
}

ScriptedChooser::ScriptedChooser()
{
    FolderChooser::SetChooser(this);
}

ScriptedChooser::~ScriptedChooser()
{
    FolderChooser::SetChooser(nullptr);
}

std::optional<std::string> ScriptedChooser::Ask(QWidget*)
{
    ++asked;
    return answer;
}

WizardTest::WizardTest(const DemoService::Options& service) : demo(service)
{
    EnsureApplication();
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        ADD_FAILURE() << "no pipe for volume events";
}

WizardTest::~WizardTest()
{
    // The window goes first, because its event source still holds the pipe's read end without
    // owning it.
    window.reset();
    for (const int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

TestMainWindow& WizardTest::Open(const std::optional<std::string>& baseUrl)
{
    EXPECT_TRUE(demo.Running()) << demo.StartupLog();
    window = std::make_unique<TestMainWindow>(baseUrl.value_or(demo.BaseUrl()), log,
                                              std::make_unique<PipeVolumeEvents>(m_pipe[0]));
    window->m_pStep5->SetTuningForTesting(kPageTestTuning);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
}

void WizardTest::SignalVolumes(int n)
{
    const std::string bytes(static_cast<size_t>(n), 'v');
    EXPECT_EQ(::write(m_pipe[1], bytes.data(), bytes.size()), n);
}

bool WizardTest::VolumeEventsTaken() const
{
    int waiting = 0;
    return ::ioctl(m_pipe[0], FIONREAD, &waiting) == 0 && waiting == 0;
}

QWidget* WizardTest::Page(int id) const
{
    return window->m_pages.at(id);
}

int WizardTest::ShownPage() const
{
    int shown = 0;
    for (const auto& [id, page] : window->m_pages) {
        // A second visible page turns the id into -1, which no later page can change back, so
        // several visible pages end as 0.
        if (page->isVisible())
            shown = shown == 0 ? id : -1;
    }
    return shown < 0 ? 0 : shown;
}

void WizardTest::LookUp(const std::string& vin)
{
    QLineEdit* field = Find<QLineEdit>(130, 1010);
    field->clear();
    QTest::keyClicks(field, QString::fromStdString(vin));
    Click(Find<BitmapButton>(130, 1002));
}

void WizardTest::Click(QWidget* widget)
{
    // A failed assertion leaves only this function; the calling test runs on.
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
}

std::string WizardTest::IniText() const
{
    return ReadFile(home.DataFolder() + "/tovek.ini");
}
