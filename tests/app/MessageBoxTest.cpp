/*
 * Shows real Qt message boxes and checks their look, their parent and the answer they return. A
 * box blocks its caller until a button is pressed, so each test first queues an inspection with
 * WhenShown and then opens the box; the queued code runs inside the box's own event loop and
 * clicks the button that ends it. Where a test sets an inspected flag, the flag proves that the
 * box really came up.
 */
#include "MessageBox.h"

#include "AppFixtures.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Runs inspect on the message box once it is up, and presses the button named by press.
void WhenShown(std::function<void(QMessageBox&)> inspect, QMessageBox::StandardButton press)
{
    // Captured by copy, because the timer fires after WhenShown has returned. What inspect itself
    // refers to in the test stays alive, since the test is still waiting in the call that shows
    // the box.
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

TEST_F(MessageBoxTest, BoxesHaveTheCaptionTheirIconAndTheirKoreanButtons)
{
    const struct {
        std::function<void()> show;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        std::vector<QString> texts;
        QMessageBox::StandardButton press;
    } cases[] = {
        {[] { MessageBox::Inform("알림"); }, QMessageBox::Information, QMessageBox::Ok, {"확인"}, QMessageBox::Ok},
        {[] { MessageBox::Fail("실패"); }, QMessageBox::Critical, QMessageBox::Ok, {"확인"}, QMessageBox::Ok},
        {[] { MessageBox::Ask("질문"); }, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, {"예", "아니요"},
         QMessageBox::No},
    };
    for (const auto& c : cases) {
        bool inspected = false;
        // Must be queued before show(), which returns once the box is closed.
        WhenShown(
            [&](QMessageBox& box) {
                inspected = true;
                EXPECT_EQ(box.windowTitle(), "TOVEK MAP Update");
                EXPECT_EQ(box.icon(), c.icon);
                EXPECT_EQ(box.standardButtons(), c.buttons);
                std::vector<QString> texts;
                // Shortcut marks are stripped before comparing: "예(&Y)" and "&예" both become "예".
                for (QAbstractButton* button : box.buttons())
                    texts.push_back(QString(button->text()).remove(QRegularExpression(QStringLiteral("\\(&.\\)|&"))));
                // The order of the buttons depends on the platform's style, so both lists are
                // sorted and the set of texts is compared.
                std::sort(texts.begin(), texts.end());
                std::vector<QString> expected = c.texts;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(texts, expected);
            },
            c.press);
        c.show();
        EXPECT_TRUE(inspected);
    }
}

TEST_F(MessageBoxTest, ABoxBelongsToTheWindowOfItsOwnerAndCarriesTheProgramIcon)
{
    QWidget window;
    // A child of the window, so that naming the control as owner shows whether the box is attached
    // to the control or to its top-level window.
    auto* control = new QWidget(&window);
    window.show();
    const struct {
        const char* scene;
        QWidget* owner;
        QWidget* parent;
    } cases[] = {
        {"a control's box", control, &window},
        {"a box of the start, before any window", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        bool inspected = false;
        WhenShown(
            [&](QMessageBox& box) {
                inspected = true;
                EXPECT_EQ(box.parentWidget(), c.parent);
                EXPECT_TRUE(box.isModal());
                EXPECT_FALSE(box.windowIcon().isNull());
                // Equal cache keys mean the box shows the application's very icon, not another one
                // that merely is not null.
                EXPECT_EQ(box.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
            },
            QMessageBox::Ok);
        MessageBox::Inform("알림", c.owner);
        EXPECT_TRUE(inspected);
    }
}

TEST_F(MessageBoxTest, AskIsTrueOnlyForYes)
{
    WhenShown([](QMessageBox& box) { EXPECT_EQ(box.text(), "를 업그레이드 하시겠습니까?"); }, QMessageBox::Yes);
    EXPECT_TRUE(MessageBox::Ask("를 업그레이드 하시겠습니까?"));
    // The empty inspection still matters: it presses No, without which Ask would not return.
    WhenShown([](QMessageBox&) {}, QMessageBox::No);
    EXPECT_FALSE(MessageBox::Ask("?"));
}

}  // namespace
