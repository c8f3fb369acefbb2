// The window closed the desktop's way, by a real window manager (openbox) on a real X server: the
// close request that Alt+F4, the taskbar's Close and the window menu's Close all send. Run under
// Xvfb with Qt's xcb platform; skipped where openbox or wmctrl is missing.

#include "DownloadPageFixture.h"

#include "BitmapButton.h"
#include "ChildProcess.h"
#include "LoopStick.h"
#include "MessageBox.h"
#include "TempDir.h"

#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <utility>
#include <string>
#include <unistd.h>

namespace {

bool Installed(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a window-manager command to its end while the window goes on handling its events.
bool RunWhileTheWindowLives(const QStringList& command)
{
    QProcess process;
    process.start(command.front(), command.mid(1));
    if (!process.waitForStarted(30000))
        return false;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The desktop asks the program's window to close, as Alt+F4 does.
bool CloseTheDesktopsWay()
{
    return RunWhileTheWindowLives({"wmctrl", "-c", "TOVEK MAP Update"});
}

// Counts the close requests that reach a window, whatever it does with them.
class CloseRequests final : public QObject {
public:
    explicit CloseRequests(QObject& window) { window.installEventFilter(this); }

    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_count += event->type() == QEvent::Close ? 1 : 0;
        return false;
    }

private:
    int m_count = 0;
};

// Answers the close question only once the desktop's second request to close has reached the
// window while it was open, an event loop running meanwhile as under a real box.
class QuestionAskedTwice final : public MessagePresenter {
public:
    // whileOpen runs once the question is open, before the second request.
    QuestionAskedTwice(MessagePresenter& then, MessageAnswer answer, QObject& window,
                       std::function<void()> whileOpen = {})
        : m_then(then), m_answer(answer), m_closes(window), m_whileOpen(std::move(whileOpen))
    {
        MessageBox::SetPresenter(this);
    }
    ~QuestionAskedTwice() override { MessageBox::SetPresenter(&m_then); }

    MessageAnswer Present(const MessageRequest& request) override
    {
        m_texts.push_back(request.text);
        QEventLoop open;
        QTimer::singleShot(0, &open, [this, &open] {
            if (m_whileOpen)
                m_whileOpen();
            const int before = m_closes.Count();
            CloseTheDesktopsWay();
            m_secondReached = QTest::qWaitFor([&] { return m_closes.Count() > before; }, 30000);
            open.quit();
        });
        open.exec();
        return m_answer;
    }

    const std::vector<std::string>& Texts() const { return m_texts; }
    bool SecondReached() const { return m_secondReached; }

private:
    MessagePresenter& m_then;
    MessageAnswer m_answer;
    CloseRequests m_closes;
    std::function<void()> m_whileOpen;
    std::vector<std::string> m_texts;
    bool m_secondReached = false;
};

class WindowManagerCloseTest : public PacedDownloadPageTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb";
        if (!Installed("openbox") || !Installed("wmctrl"))
            GTEST_SKIP() << "openbox and wmctrl are not installed";
        ASSERT_TRUE(m_manager.Start({"/usr/bin/openbox", "--sm-disable"}, m_logs / "openbox.log", false));
        ASSERT_TRUE(QTest::qWaitFor([] { return RunWhileTheWindowLives({"wmctrl", "-m"}); }, 30000))
            << "the window manager did not start";
    }

    // Waits until the window manager has the program's window.
    bool Managed()
    {
        return QTest::qWaitFor([] { return RunWhileTheWindowLives({"sh", "-c", "wmctrl -l | grep -q 'TOVEK MAP Update'"}); },
                               30000);
    }

    TempDir m_logs;
    ChildProcess m_manager;
};

// Asked as by the close button, with the download paused meanwhile; No keeps the window and the
// download, which completes.
TEST_F(WindowManagerCloseTest, TheDesktopsCloseAsksAndNoKeepsTheDownload)
{
    CStep5Dlg& page = Download("B765432");
    ASSERT_TRUE(Managed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Progress().DoneBytes() > 0; }, 30000));
    // The download stands still in the middle until the question has been answered.
    ASSERT_TRUE(demo.Freeze());
    bool pausedWhileAsked = false;
    QuestionAskedTwice question(messages, MessageAnswer::No, *window, [&] { pausedWhileAsked = page.Paused(); });
    ASSERT_TRUE(CloseTheDesktopsWay());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !question.Texts().empty() && !page.Paused(); }, 20000));
    ASSERT_TRUE(demo.Thaw());
    // A second request while the question was open asked nothing more.
    EXPECT_TRUE(question.SecondReached());
    EXPECT_EQ(question.Texts(), std::vector<std::string> {kExitQuestion});
    EXPECT_TRUE(pausedWhileAsked);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 120000)) << page.m_statusText->text().toStdString();
    ExpectEveryFileExact(destination.Path());
}

// Yes closes the program; started again, the download goes on where it stood and ends exact.
TEST_F(WindowManagerCloseTest, YesClosesAndTheNextStartResumesExact)
{
    CStep5Dlg& page = Download("B765432");
    ASSERT_TRUE(Managed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Progress().DoneBytes() > (1u << 20); }, 30000));
    // Closed in the middle of a file, whatever the desktop's close takes.
    ASSERT_TRUE(demo.Freeze());
    messages.AnswerNext(MessageAnswer::Yes);
    ASSERT_TRUE(CloseTheDesktopsWay());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 20000));
    EXPECT_EQ(messages.Texts(), std::vector<std::string> {kExitQuestion});
    window.reset();
    ASSERT_TRUE(demo.Thaw());
    const size_t before = demo.Requests().size();

    CStep5Dlg& again = Download("B765432");
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.Completed(); }, 120000)) << again.m_statusText->text().toStdString();
    ExpectEveryFileExact(destination.Path());
    bool resumed = false;
    const auto requests = demo.Requests();
    for (size_t i = before; i < requests.size(); ++i)
        resumed = resumed || !requests[i].range.empty();
    EXPECT_TRUE(resumed) << "the partial file was fetched afresh";
}

// In the completion step the desktop's close behaves as the close button's: the window stays,
// saying so, while everything written goes to the stick, and closes once it is there.
TEST_F(WindowManagerCloseTest, DuringTheFlushTheWindowStaysUntilTheStickHasEverything)
{
    if (const std::string why = LoopStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    LoopStick stick(64u << 20);
    ASSERT_EQ(stick.Problem(), "");
    uint64_t codes = 0;
    CStep5Dlg* const saving = DownloadUntilASlowFlush(stick, codes);
    ASSERT_NE(saving, nullptr);
    ASSERT_TRUE(Managed());
    ExpectClosedOnceTheStickHasEverything(*saving, stick, codes, [] { ASSERT_TRUE(CloseTheDesktopsWay()); });
}

}  // namespace
