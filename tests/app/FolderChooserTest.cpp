// The folder chooser on X under Xvfb: the desktop's own chooser where the platform theme offers
// one (ctest runs this with Qt's GTK theme), Qt's otherwise, in Korean; titled "Choose a folder"
// either way. TOVEK_EXPECT_DESKTOP_CHOOSER says which one the run must see.
#include "FolderChooser.h"

#include "AppFixtures.h"
#include "ExternalTool.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace {

QFileDialog* OpenChooser()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Whether an X window of that exact title is on the screen.
bool XWindowTitled(const std::string& title)
{
    return RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).exitCode == 0;
}

TEST(FolderChooserTest, TheDesktopsChooserWhereThePlatformThemeOffersOneElseQtsInKorean)
{
    EnsureApplication();
    const bool desktopChooser = std::getenv("TOVEK_EXPECT_DESKTOP_CHOOSER") != nullptr;
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    bool seen = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return OpenChooser() != nullptr; }, 60000));
        QFileDialog* dialog = OpenChooser();
        EXPECT_EQ(dialog->windowTitle(), FolderChooser::kTitle);
        if (desktopChooser) {
            // The dialog object stands for GTK's window; Qt draws none of its own.
            seen = QTest::qWaitFor([] { return XWindowTitled(FolderChooser::kTitle); }, 60000);
            EXPECT_TRUE(dialog->testAttribute(Qt::WA_DontShowOnScreen));
        } else {
            seen = !dialog->testAttribute(Qt::WA_DontShowOnScreen);
            const auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')).toStdString(), "취소");
        }
        dialog->reject();
    });
    EXPECT_EQ(FolderChooser::Choose(&owner), std::nullopt);
    EXPECT_TRUE(seen);
}

}  // namespace
