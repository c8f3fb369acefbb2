#include "WizardFixture.h"

#include "BitmapButton.h"
#include "CStep5Dlg.h"
#include "DownloadAttention.h"
#include "LauncherEntryListener.h"
#include "NotificationDaemonMock.h"
#include "TestSticks.h"

#include <QDialog>
#include <QLabel>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;

const std::string kDone = CStep5Dlg::kDoneMessage;
const std::string kAppId = "kr.co.tovek.MapUpdate";
const std::string kAppUri = "application://kr.co.tovek.MapUpdate.desktop";

// Where the owner is when the download needs them.
enum class Owner { AtTheWindow, AtItsDialog, AtAnotherWindow, WindowMinimized };

const char* Describe(Owner owner)
{
    switch (owner) {
    case Owner::AtTheWindow:
        return "the main window is active";
    case Owner::AtItsDialog:
        return "a dialog of the main window is active";
    case Owner::AtAnotherWindow:
        return "another window is active";
    case Owner::WindowMinimized:
        return "the main window is minimized";
    }
    return "";
}

bool Cleared(const LauncherEntryListener::Update& update)
{
    return update.progressVisible == 0 && update.urgent == 0;
}

// The wizard on a session bus of the test's own with a notification service and a dock listening.
class AttentionTest : public WizardTest {
protected:
    explicit AttentionTest(const DemoService::Options& service = {}) : WizardTest(service) {}

    // Page 5 downloading the map set of vin (the plain vehicle's by default) into folder, with the
    // owner where they are.
    CStep5Dlg& StartDownload(const std::string& folder, Owner owner, const std::string& vin = "B765432")
    {
        Open();
        LookUp(vin);
        window->m_destPath = folder;
        window->ShowPage(CStep5Dlg::kPageId);
        EXPECT_TRUE(Place(owner)) << Describe(owner);
        CStep5Dlg& page = *window->m_pStep5;
        page.StartDownload();
        return page;
    }

    bool Place(Owner owner)
    {
        switch (owner) {
        case Owner::AtTheWindow:
            window->activateWindow();
            return QTest::qWaitForWindowActive(window.get());
        case Owner::AtItsDialog:
        {
            auto* dialog = new QDialog(window.get());
            dialog->show();
            dialog->activateWindow();
            return QTest::qWaitForWindowActive(dialog);
        }
        case Owner::AtAnotherWindow:
            elsewhere.show();
            elsewhere.activateWindow();
            return QTest::qWaitForWindowActive(&elsewhere);
        case Owner::WindowMinimized:
            window->showMinimized();
            return QTest::qWaitFor([&] { return window->isMinimized(); }, 30000);
        }
        return false;
    }

    bool WaitForCompletion(CStep5Dlg& page)
    {
        return QTest::qWaitFor([&] { return page.Completed(); }, 120000);
    }

    // Waits until the dock was last told that no download runs. The notification of the same
    // moment left before it on the same connection, so the service has it by then.
    bool WaitForClearedIcon()
    {
        return QTest::qWaitFor(
            [&] {
                const auto& updates = launcher.Updates();
                return !updates.empty() && Cleared(updates.back());
            },
            30000);
    }

    LauncherEntryListener::Update LastUpdate()
    {
        const auto& updates = launcher.Updates();
        return updates.empty() ? LauncherEntryListener::Update() : updates.back();
    }

    // The number of the service's latest new notification: it numbers them from 1.
    uint32_t LatestId() const
    {
        const auto notifications = daemon.Notifications();
        return static_cast<uint32_t>(std::count_if(notifications.begin(), notifications.end(),
                                                   [](const auto& n) { return n.replacesId == 0; }));
    }

    NotificationDaemonMock daemon;
    LauncherEntryListener launcher {daemon.Bus()};
    TempDir destination;
    QWidget elsewhere;
};

// A host slow enough that the download takes several of the page's ticks.
class PacedAttentionTest : public AttentionTest {
protected:
    static DemoService::Options Paced()
    {
        DemoService::Options options;
        options.pace = 1u << 20;
        return options;
    }
    PacedAttentionTest() : AttentionTest(Paced()) {}
};

TEST_F(AttentionTest, TheCompletionIsToldOnTheDesktopOnlyToAnOwnerWhoLooksAway)
{
    ASSERT_TRUE(daemon.Running()) << daemon.Log();
    ASSERT_TRUE(launcher.Listening());
    const struct {
        Owner owner;
        bool told;
    } cases[] = {
        {Owner::AtTheWindow, false},
        {Owner::AtItsDialog, false},
        {Owner::AtAnotherWindow, true},
        {Owner::WindowMinimized, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.owner));
        ScriptedMessages seen;
        const size_t before = daemon.Notifications().size();
        TempDir dest;
        CStep5Dlg& page = StartDownload(dest.Path(), c.owner);
        ASSERT_TRUE(WaitForCompletion(page));
        ASSERT_TRUE(WaitForClearedIcon());
        // The message box is shown either way.
        EXPECT_EQ(seen.Texts(), std::vector<std::string> {kDone});

        const auto notifications = daemon.Notifications();
        ASSERT_EQ(notifications.size() - before, c.told ? 1u : 0u);
        if (!c.told)
            continue;
        const NotificationDaemonMock::Notification& told = notifications.back();
        EXPECT_EQ(told.appName, "TOVEK MAP Update");
        EXPECT_EQ(told.icon, kAppId);
        EXPECT_EQ(told.summary, kDone);
        EXPECT_EQ(told.hints, (std::map<std::string, std::string> {{"desktop-entry", kAppId}}));
        EXPECT_EQ(told.replacesId, 0u);
        ASSERT_GE(told.actions.size(), 2u);
        EXPECT_EQ(told.actions[0], "default");
    }
}

TEST_F(AttentionTest, ClickingTheNotificationBringsTheWindowBack)
{
    ASSERT_TRUE(daemon.Running()) << daemon.Log();
    for (const Owner owner : {Owner::AtAnotherWindow, Owner::WindowMinimized}) {
        SCOPED_TRACE(Describe(owner));
        CStep5Dlg& page = StartDownload(destination.Path(), owner);
        ASSERT_TRUE(WaitForCompletion(page));
        ASSERT_TRUE(WaitForClearedIcon());
        const uint32_t id = LatestId();
        ASSERT_GT(id, 0u);

        const auto broughtBack = [&] { return window->isActiveWindow() && !window->isMinimized(); };

        // Another notification clicked, or another of ours chosen, is not ours to answer.
        ASSERT_TRUE(daemon.InvokeAction(id + 1, "default"));
        ASSERT_TRUE(daemon.InvokeAction(id, "1"));
        QTest::qWait(500);
        EXPECT_FALSE(broughtBack());

        ASSERT_TRUE(daemon.InvokeAction(id, "default"));
        EXPECT_TRUE(QTest::qWaitFor(broughtBack, 30000));
    }
}

// On Wayland a window takes the focus only with the token of the owner's click, which the service
// hands over just before the click's action: the window's activation gets the token of the click
// on our notification, not one sent for another.
TEST_F(AttentionTest, TheClickHandsItsActivationTokenToTheWindow)
{
    ASSERT_TRUE(daemon.Running()) << daemon.Log();
    CStep5Dlg& page = StartDownload(destination.Path(), Owner::AtAnotherWindow);
    ASSERT_TRUE(WaitForCompletion(page));
    ASSERT_TRUE(WaitForClearedIcon());
    const uint32_t id = LatestId();
    ASSERT_GT(id, 0u);
    qunsetenv("XDG_ACTIVATION_TOKEN");
    ASSERT_TRUE(daemon.SendActivationToken(id + 1, "token of another's click"));
    ASSERT_TRUE(daemon.SendActivationToken(id, "token of the click"));
    ASSERT_TRUE(daemon.InvokeAction(id, "default"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }, 30000));
    EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), "token of the click");
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

// The notification service restarts between two downloads: it numbers its notifications afresh,
// so the number of the program's last one may be another program's now, and is not replaced.
TEST_F(AttentionTest, ARestartedServiceIsNeverAskedToReplaceANotificationItDidNotHandOut)
{
    ASSERT_TRUE(daemon.Running()) << daemon.Log();
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "the service restarted before the second download" : "the same service");
        TempDir first;
        TempDir second;
        CStep5Dlg& page = StartDownload(first.Path(), Owner::AtAnotherWindow);
        ASSERT_TRUE(WaitForCompletion(page));
        ASSERT_TRUE(WaitForClearedIcon());
        const uint32_t id = LatestId();
        ASSERT_GT(id, 0u);
        if (restarted) {
            ASSERT_TRUE(daemon.Restart()) << daemon.Log();
        }
        const size_t before = daemon.Notifications().size();
        window->ResetWizard();
        LookUp("B765432");
        window->m_destPath = second.Path();
        window->ShowPage(CStep5Dlg::kPageId);
        ASSERT_TRUE(Place(Owner::AtAnotherWindow));
        page.StartDownload();
        ASSERT_TRUE(WaitForCompletion(page));
        ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.Notifications().size() > before; }, 30000));
        EXPECT_EQ(daemon.Notifications().back().replacesId, restarted ? 0u : id);
    }
}

// A stick that fills up or is write-protected holds the download until the owner acts: the
// desktop says so, the icon asks for attention, and the completion's notification takes the
// place of the hold's once the owner has gone on.
TEST_F(PacedAttentionTest, AStickThatHoldsTheDownloadIsToldAndTheIconAsksForAttention)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(daemon.Running()) << daemon.Log();
    const struct {
        const char* name;
        std::string fault;
        std::string status;
    } cases[] = {
        {"full", "enospc-after 1500000", "USB 저장 공간이 부족합니다"},
        {"write-protected", "readonly", "USB 메모리에 쓸 수 없습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMessages seen;
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        ASSERT_TRUE(stick.Set(c.fault));
        const size_t before = daemon.Notifications().size();
        CStep5Dlg& page = StartDownload(stick.Path(), Owner::AtAnotherWindow);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.Paused(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.Notifications().size() == before + 1; }, 30000));
        const NotificationDaemonMock::Notification hold = daemon.Notifications().back();
        EXPECT_EQ(hold.summary, c.status);
        EXPECT_EQ(hold.replacesId, 0u);
        ASSERT_TRUE(QTest::qWaitFor([&] { return LastUpdate().urgent == 1; }, 30000));
        EXPECT_EQ(LastUpdate().progressVisible, 1);
        const uint32_t holdId = LatestId();

        ASSERT_TRUE(stick.Set("ok"));
        const size_t heard = launcher.Updates().size();
        Click(page.m_pauseButton);
        ASSERT_TRUE(WaitForCompletion(page)) << page.m_statusText->text().toStdString();
        ASSERT_TRUE(WaitForClearedIcon());
        const auto notifications = daemon.Notifications();
        ASSERT_EQ(notifications.size(), before + 2);
        EXPECT_EQ(notifications.back().summary, kDone);
        EXPECT_EQ(notifications.back().replacesId, holdId);
        // Going on, the icon shows the progress again without the call for attention.
        const auto& updates = launcher.Updates();
        EXPECT_TRUE(std::any_of(updates.begin() + static_cast<std::ptrdiff_t>(heard), updates.end(),
                                [](const auto& u) { return u.progressVisible == 1 && u.urgent == 0; }));
    }
}

// A download that ends where the owner has to act, without completing, is told on the desktop and
// asks for attention on the taskbar, with Reset and Exit usable.
TEST_F(AttentionTest, AnEndTheOwnerMustActOnIsTold)
{
    ASSERT_TRUE(daemon.Running()) << daemon.Log();
    const std::string archive = demo.DataFolder() + "/files/fsc/A123456.zip";
    const std::string original = ReadFile(archive);
    const struct {
        const char* what;
        std::string vin;
        std::function<void(const std::string& dest)> arrange;
        std::string told; // empty: the status line's text
    } cases[] = {
        {"a folder that cannot be made", "B765432",
         [](const std::string& dest) { WriteFile(dest + "/NAVI", "a file where a folder belongs"); }, ""},
        {"the service has no codes for the vehicle", "A123456",
         [&archive](const std::string&) { std::remove(archive.c_str()); },
         "인증코드 파일 다운로드 실패(22). 관리자에게 문의하십시오."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dest;
        c.arrange(dest.Path());
        const size_t before = daemon.Notifications().size();
        CStep5Dlg& page = StartDownload(dest.Path(), Owner::AtAnotherWindow, c.vin);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.m_resetButton->isEnabled(); }, 60000));
        EXPECT_TRUE(page.m_exitButton->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.Notifications().size() > before; }, 30000));
        EXPECT_EQ(daemon.Notifications().back().summary,
                  c.told.empty() ? page.m_statusText->text().toStdString() : c.told);
        EXPECT_EQ(daemon.Notifications().size(), before + 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return LastUpdate().urgent == 1; }, 30000));
    }
    WriteFile(archive, original);
}

TEST_F(AttentionTest, WithoutAWorkingNotificationServiceTheDownloadCompletesAsBefore)
{
    ASSERT_TRUE(daemon.Running()) << daemon.Log();
    enum class Desktop { NoService, HungService, BusGoneMidway };
    const struct {
        const char* name;
        Desktop desktop;
    } cases[] = {
        {"no notification service on the bus", Desktop::NoService},
        {"a notification service that never answers", Desktop::HungService},
        {"the session bus ends during the download", Desktop::BusGoneMidway},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMessages seen;
        std::optional<PrivateBus> bare;
        std::optional<ScopedEnv> session;
        if (c.desktop == Desktop::HungService) {
            ASSERT_TRUE(daemon.Hang());
        } else {
            bare.emplace(PrivateBus::SessionBusConfig());
            session.emplace("DBUS_SESSION_BUS_ADDRESS", bare->Address());
        }
        TempDir dest;
        CStep5Dlg& page = StartDownload(dest.Path(), Owner::AtAnotherWindow);
        if (c.desktop == Desktop::BusGoneMidway)
            bare.reset();
        ASSERT_TRUE(WaitForCompletion(page)) << page.m_statusText->text().toStdString();
        EXPECT_EQ(seen.Texts(), std::vector<std::string> {kDone});
        window.reset();
    }
}

TEST_F(PacedAttentionTest, TheIconShowsTheProgressInOrderAndIsClearedWhenTheDownloadEnds)
{
    ASSERT_TRUE(launcher.Listening());
    const struct {
        const char* name;
        bool completes;
        std::function<void(CStep5Dlg&)> end;
    } cases[] = {
        {"completed", true, [this](CStep5Dlg& page) { ASSERT_TRUE(WaitForCompletion(page)); }},
        {"reset", false, [this](CStep5Dlg&) { window->ResetWizard(); }},
        {"window closed", false, [this](CStep5Dlg&) { window.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = launcher.Updates().size();
        TempDir dest;
        CStep5Dlg& page = StartDownload(dest.Path(), Owner::AtTheWindow);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return launcher.Updates().size() > before && launcher.Updates().back().progress > 0.0; }, 30000));
        c.end(page);
        ASSERT_TRUE(WaitForClearedIcon());

        const std::vector<LauncherEntryListener::Update> updates(
            launcher.Updates().begin() + static_cast<std::ptrdiff_t>(before), launcher.Updates().end());
        double last = 0.0;
        for (size_t i = 0; i + 1 < updates.size(); ++i) {
            const LauncherEntryListener::Update& update = updates[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(update.path, updates.back().path);
            EXPECT_EQ(update.appUri, kAppUri);
            EXPECT_EQ(update.progressVisible, 1);
            EXPECT_EQ(update.urgent, 0);
            EXPECT_GE(update.progress, last);
            last = update.progress;
        }
        EXPECT_EQ(updates.back().appUri, kAppUri);
        if (c.completes) {
            EXPECT_EQ(last, 1.0);
            EXPECT_TRUE(std::any_of(updates.begin(), updates.end(),
                                    [](const auto& u) { return u.progress > 0.0 && u.progress < 1.0; }));
        }
    }
}

// A socket where a session bus would listen, whose owner accepts nobody: a bus that hangs.
class HungBus final {
public:
    HungBus() : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = m_dir / "bus";
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 1) == 0)
            m_address = "unix:path=" + path;
    }
    HungBus(const HungBus&) = delete;
    HungBus& operator=(const HungBus&) = delete;
    ~HungBus() { ::close(m_fd); }

    const std::string& Address() const { return m_address; }

private:
    TempDir m_dir;
    int m_fd;
    std::string m_address;
};

// Every call the page makes, and the end of its life, returns at once whatever the desktop does:
// the window never stands still for the desktop's sake.
TEST(DownloadAttentionTest, NoCallWaitsForTheDesktop)
{
    EnsureApplication();
    enum class Desktop { NoBus, NoService, HungService, HungBus };
    const struct {
        const char* name;
        Desktop desktop;
    } cases[] = {
        {"no session bus", Desktop::NoBus},
        {"no notification service", Desktop::NoService},
        {"a notification service that never answers", Desktop::HungService},
        {"a bus that accepts no connection", Desktop::HungBus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PrivateBus> bus;
        std::optional<NotificationDaemonMock> daemon;
        std::optional<HungBus> hung;
        std::optional<ScopedEnv> session;
        switch (c.desktop) {
        case Desktop::NoBus:
            session.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovek-test-session-bus");
            break;
        case Desktop::NoService:
            bus.emplace(PrivateBus::SessionBusConfig());
            ASSERT_TRUE(bus->Running()) << bus->Log();
            session.emplace("DBUS_SESSION_BUS_ADDRESS", bus->Address());
            break;
        case Desktop::HungService:
            daemon.emplace();
            ASSERT_TRUE(daemon->Running()) << daemon->Log();
            ASSERT_TRUE(daemon->Hang());
            break;
        case Desktop::HungBus:
            hung.emplace();
            ASSERT_FALSE(hung->Address().empty());
            session.emplace("DBUS_SESSION_BUS_ADDRESS", hung->Address());
            break;
        }

        QWidget mainWindow; // never shown: the owner looks elsewhere, so every notification is sent
        std::optional<DownloadAttention> attention;
        std::chrono::steady_clock::duration longest {};
        const auto timed = [&](const std::function<void()>& call) {
            const auto start = std::chrono::steady_clock::now();
            call();
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
        };
        timed([&] { attention.emplace(&mainWindow); });
        timed([&] { attention->Progress(0.25, false); });
        timed([&] { attention->Hold("USB 저장 공간이 부족합니다"); });
        QTest::qWait(300); // whatever the bus answers, or fails to, is handled meanwhile
        timed([&] { attention->Progress(0.5, false); });
        timed([&] { attention->Failed("폴더 생성에 실패했습니다"); });
        timed([&] { attention->Complete(kDone); });
        QTest::qWait(300);
        timed([&] { attention.reset(); });
        // The end gives the last messages 50 ms; a call that waited for the bus would take its
        // time-out of 25 s.
        EXPECT_LT(longest, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    }
}

// Docks redraw at every update: however fast the progress is told, they get its first value at
// once and the newest one half a second later, not every value between.
TEST(DownloadAttentionTest, ABurstOfProgressReachesTheIconAsItsFirstAndLastValue)
{
    EnsureApplication();
    PrivateBus bus(PrivateBus::SessionBusConfig());
    ASSERT_TRUE(bus.Running()) << bus.Log();
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    LauncherEntryListener launcher(bus);
    ASSERT_TRUE(launcher.Listening());
    QWidget mainWindow;
    DownloadAttention attention(&mainWindow);
    for (int i = 1; i <= 100; ++i)
        attention.Progress(i / 100.0, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& updates = launcher.Updates();
            return !updates.empty() && updates.back().progress == 1.0;
        },
        30000));
    const auto& updates = launcher.Updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].progress, 0.01);
    EXPECT_EQ(updates[0].progressVisible, 1);
}

}  // namespace
