#include "MessageBox.h"

#include "AppFixtures.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace {

// Runs inspect on the message box once it is up, and presses the button named by press.
void WhenShown(std::function<void(QMessageBox&)> inspect, QMessageBox::StandardButton press)
{
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        inspect(*box);
        box->button(press)->click();
    });
}

class MessageBoxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
};

TEST_F(MessageBoxTest, BoxesHaveTheCaptionTheirIconAndTheirButtons)
{
    const struct {
        std::function<void()> show;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
    } cases[] = {
        {[] { MessageBox::Inform("알림"); }, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
        {[] { MessageBox::Fail("실패"); }, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
        {[] { MessageBox::Ask("질문"); }, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
    };
    for (const auto& c : cases) {
        bool inspected = false;
        WhenShown(
            [&](QMessageBox& box) {
                inspected = true;
                EXPECT_EQ(box.windowTitle(), "TOVEK MAP Update");
                EXPECT_EQ(box.icon(), c.icon);
                EXPECT_EQ(box.standardButtons(), c.buttons);
                EXPECT_EQ(box.parentWidget(), nullptr);
            },
            c.press);
        c.show();
        EXPECT_TRUE(inspected);
    }
}

TEST_F(MessageBoxTest, AskIsTrueOnlyForYes)
{
    WhenShown([](QMessageBox& box) { EXPECT_EQ(box.text(), "를 업그레이드 하시겠습니까?"); }, QMessageBox::Yes);
    EXPECT_TRUE(MessageBox::Ask("를 업그레이드 하시겠습니까?"));
    WhenShown([](QMessageBox&) {}, QMessageBox::No);
    EXPECT_FALSE(MessageBox::Ask("?"));
}

}  // namespace
