// Not a test: saves a picture of every page, the format question, a lookup error, the drive page
// with the keyboard focus on its Skip button and the completion's words on the stick's eject into the folder named by TOVEK_SCREENSHOT_DIR.
// Run it under a real X server (xvfb-run) so that the fonts and the web views draw as on a
// desktop; with QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark the desktop is GNOME's dark one.
#include "DownloadPageFixture.h"

#include "BitmapButton.h"
#include "CStep3Dlg.h"
#include "CStep4Dlg.h"
#include "CStep5Dlg.h"
#include "DownloadProgress.h"
#include "EjectableStick.h"
#include "TestSticks.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace {

std::string OutputFolder()
{
    const char* folder = std::getenv("TOVEK_SCREENSHOT_DIR");
    return folder && *folder ? folder : ".";
}

// The window as the screen shows it, web views included.
void Save(QWidget* window, const std::string& name)
{
    QTest::qWait(300);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0).copy(window->frameGeometry());
    EXPECT_TRUE(shot.save(QString::fromStdString(OutputFolder() + "/" + name + ".png")));
}

// Shows the real message box of the next question or failure, saves it once it shows, and
// answers it.
void SaveNextBox(const std::string& name, QMessageBox::StandardButton answer)
{
    MessageBox::SetPresenter(nullptr);
    auto* look = new QTimer(qApp);
    QObject::connect(look, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        look->stop();
        look->deleteLater();
        QTest::qWait(300);
        Save(box, name);
        box->button(answer)->click();
    });
    look->start(200);
}

class Screenshots : public DownloadPageTest {
protected:
    // A map set large enough, and sent slowly enough, to show the download page at work, and the
    // end's checks as long as the program's own.
    Screenshots() : DownloadPageTest(Slow()) { tuning.scratchBytes = DownloadSession::Tuning().scratchBytes; }

    static DemoService::Options Slow()
    {
        DemoService::Options options;
        options.largeFileSize = 96 << 20;
        options.pace = 12 << 20;
        return options;
    }
};

TEST_F(Screenshots, EveryPage)
{
    drives.drives = {{"sdb1", "/dev/sdb1", 15938355200ull}, {"sdc1", "/dev/sdc1", 31914983424ull}};
    TempDir folder;
    chooser.answer = folder.Path();
    Open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return demo.Requests().size() >= 2; }, 30000));
    QTest::qWait(2000);
    QTest::keyClicks(Find<QWidget>(130, 1010), "A123456");
    Save(window.get(), "page1");

    SaveNextBox("lookup-error", QMessageBox::Ok);
    LookUp(std::string(demo::kUnknownVin));
    MessageBox::SetPresenter(&messages);

    LookUp("A123456");
    Save(window.get(), "page2");

    Click(Find<QWidget>(131, 1003));
    Save(window.get(), "page3");
    // From the drive list Tab reaches 포맷시작, then 건너뛰기. A message box had the focus last.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->m_pStep3->m_driveCombo->setFocus();
    for (int i = 0; i < 2; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    Save(window.get(), "page3-focus");
    SaveNextBox("format-question", QMessageBox::No);
    Click(Find<QWidget>(132, 1006));
    MessageBox::SetPresenter(&messages);

    Click(window->m_pStep3->m_nextButton);
    Click(window->m_pStep4->m_browseButton);
    Save(window.get(), "page4");

    Click(window->m_pStep4->m_downloadButton);
    CStep5Dlg& page = *window->m_pStep5;
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Progress().DoneBytes() > page.Progress().TotalSize() / 3; }, 60000));
    QTest::qWait(2500); // the speed and the time need a few ticks
    Save(window.get(), "page5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 120000));
    Save(window.get(), "page5-complete");
}

// The download page holding for the stick: full, write-protected, pulled.
TEST_F(Screenshots, TheStickFails)
{
    const std::string why = FaultyStick::SkipReason() + TmpfsStick::SkipReason();
    if (!why.empty())
        GTEST_SKIP() << why;
    // Each stick's own recorder, so that its message is the first it sees.
    const auto saveWhenHeld = [this](CStep5Dlg& page, const ScriptedMessages& seen, const std::string& name) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.Shown().empty(); }, 60000));
        QTest::qWait(1500);
        EXPECT_TRUE(page.Paused());
        Save(window.get(), name);
    };
    {
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        ASSERT_TRUE(stick.Set("enospc-after 41943040"));
        const ScriptedMessages seen;
        saveWhenHeld(DownloadInto(stick.Path(), "B765432"), seen, "page5-stick-full");
    }
    {
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        const ScriptedMessages seen;
        CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.Progress().DoneBytes() > page.Progress().TotalSize() / 4; }, 60000));
        ASSERT_TRUE(stick.Set("readonly"));
        saveWhenHeld(page, seen, "page5-stick-locked");
    }
    TmpfsStick stick(256u << 20);
    ASSERT_EQ(stick.Problem(), "");
    const ScriptedMessages seen;
    CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Progress().DoneBytes() > page.Progress().TotalSize() / 3; }, 60000));
    ASSERT_TRUE(stick.Pull());
    saveWhenHeld(page, seen, "page5-stick-pulled");
}

// The download page checking what the stick holds, and holding for a stick that gave back other
// than it was given: a counterfeit keeping zeros past 40 MiB.
TEST_F(Screenshots, TheStickIsReadBack)
{
    if (const std::string why = FaultyStick::SkipReason(); !why.empty())
        GTEST_SKIP() << why;
    {
        FaultyStick stick;
        ASSERT_EQ(stick.Problem(), "");
        // Written at 40 MiB and given back at 80 MiB a second: the end's scratch and read-back last
        // long enough to be seen counting down.
        ASSERT_TRUE(stick.Set("slow 41943040 83886080"));
        CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return page.m_statusText->text().toStdString() == DownloadProgress::kCheckingStickText; }, 60000));
        QTest::qWait(3500);
        Save(window.get(), "page5-checking");
        window.reset();
    }
    FaultyStick stick;
    ASSERT_EQ(stick.Problem(), "");
    ASSERT_TRUE(stick.Set("limbo-after 41943040"));
    CStep5Dlg& page = DownloadInto(stick.Path(), "B765432");
    SaveNextBox("stick-damaged-message", QMessageBox::Ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Paused(); }, 120000));
    QTest::qWait(1500);
    Save(window.get(), "page5-stick-damaged");
    MessageBox::SetPresenter(&messages);
}

// The codes' host drops the connection again and again: the page waits it out as for a map file.
TEST_F(Screenshots, TheCodesAwaitTheNetwork)
{
    ASSERT_TRUE(demo.SetFault(ArchiveTarget(), DemoService::Fault::DropAfter(10)));
    CStep5Dlg& page = Download("A123456");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.m_statusText->text().toStdString() == DownloadProgress::kNetworkErrorText; }, 60000));
    QTest::qWait(1500);
    Save(window.get(), "page5-codes-network-wait");
}

// The completion tells whether the stick may be pulled: ejected, or refused by the desktop while
// another program holds a file of it open. The stick is the mock disk service's.
TEST_F(Screenshots, TheStickIsEjected)
{
    for (const bool filesOpen : {false, true}) {
        MockStick quirks;
        quirks.filesOpen = filesOpen;
        const EjectableStick stick(destination.Path(), true, quirks);
        if (!stick.Ready())
            GTEST_SKIP() << stick.Why();
        CStep5Dlg& page = Download("B765432");
        SaveNextBox(filesOpen ? "stick-busy-message" : "stick-ejected-message", QMessageBox::Ok);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.Completed(); }, 120000));
        MessageBox::SetPresenter(&messages);
        window.reset();
    }
}

}  // namespace
