/*
 * Sends key presses to the wizard and checks where the focus goes, when a ring is drawn, and how
 * the vehicle number field treats Return and stored text. The focus tests first make the window
 * active, because Qt gives keyboard focus to widgets of the active window. Keys then go to
 * whichever widget has the focus, and controls are recognised by their numeric object names.
 */
#include "WizardFixture.h"

#include "CStep1Dlg.h"
#include "FocusRing.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <set>

namespace {

class KeyboardTest : public WizardTest {
protected:
    TestMainWindow& OpenActive()
    {
        Open();
        window->activateWindow();
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot
        // stand in a function that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }

    // The control of stops that holds the focus (the drive list's line edit counts as the list).
    int FocusedStop(const std::vector<int>& stops) const
    {
        // Climbs from the focused widget towards the window until a name is among the stops. A
        // name that is no number converts to 0, which is also the result when nothing matches, so
        // a stray focus appears as 0 in the compared list.
        for (const QWidget* at = QApplication::focusWidget(); at && at != window.get(); at = at->parentWidget()) {
            const int id = at->objectName().toInt();
            if (std::find(stops.begin(), stops.end(), id) != stops.end())
                return id;
        }
        return 0;
    }

    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : window.get(), key, modifiers);
    }
};

// The stops of each page, in reading order, after the close button of the title strip.
TEST_F(KeyboardTest, TabAndShiftTabWalkEveryControlOfThePageInReadingOrder)
{
    drives.drives = {{"sdb1", "/dev/sdb1", 8ull << 30}};
    OpenActive();
    const struct {
        int page;
        std::vector<int> stops;
    } cases[] = {
        {130, {1014, 1010, 1002}},
        {131, {1014, 1003, 1034}},
        {132, {1014, 1012, 1006, 1004, 1034}},
        {133, {1014, 1008, 1007, 1005, 1034}},
        {134, {1014, 1032, 1030, 1031, 1039, 1034}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        window->ShowPage(c.page);
        window->findChild<QWidget*>("1014")->setFocus(Qt::MouseFocusReason);
        std::vector<int> forward;
        for (size_t i = 0; i < c.stops.size(); ++i) {
            Press(Qt::Key_Tab);
            forward.push_back(FocusedStop(c.stops));
        }
        // From 1014, Tab visits the other stops and returns to 1014: on page 130 that is 1010,
        // 1002, 1014. The final 1014 proves that the walk is a closed loop.
        std::vector<int> expected(c.stops.begin() + 1, c.stops.end());
        expected.push_back(c.stops.front());
        EXPECT_EQ(forward, expected) << "forward";

        std::vector<int> backward;
        for (size_t i = 0; i < c.stops.size(); ++i) {
            Press(Qt::Key_Tab, Qt::ShiftModifier);
            backward.push_back(FocusedStop(c.stops));
        }
        // Backwards from 1014 the order is the whole list reversed: 1002, 1010, 1014 on page 130.
        expected.assign(c.stops.rbegin(), c.stops.rend());
        EXPECT_EQ(backward, expected) << "backward";
    }
}

// A picture control reached by the keyboard gets a ring around it; one clicked does not.
TEST_F(KeyboardTest, ThePictureControlWithKeyboardFocusIsRinged)
{
    OpenActive();
    window->ShowPage(134);
    const auto shownRings = [this] {
        std::vector<QRect> rings;
        for (const FocusRing* ring : window->findChildren<FocusRing*>())
            if (ring->isVisible())
                rings.push_back(ring->geometry());
        return rings;
    };
    // From the pause button round to it again, past the close button.
    for (const int id : {1030, 1031, 1039, 1034, 1014, 1032}) {
        SCOPED_TRACE(id);
        Press(Qt::Key_Tab);
        const QWidget* control = id == 1014 ? window->findChild<QWidget*>("1014") : Find<QWidget>(134, id);
        ASSERT_TRUE(control->hasFocus());
        // Geometry is relative to the parent, so the ring is expected in the same coordinates as
        // its control, larger by kGap on each side.
        const QRect around = control->geometry().adjusted(-FocusRing::kGap, -FocusRing::kGap, FocusRing::kGap,
                                                          FocusRing::kGap);
        // Comparing the whole list also catches a ring left visible around the previous control.
        EXPECT_EQ(shownRings(), std::vector<QRect> {around});
    }
    Click(Find<QWidget>(134, 1030));
    EXPECT_TRUE(shownRings().empty());
}

TEST_F(KeyboardTest, ReturnInTheVehicleNumberFieldPressesOk)
{
    OpenActive();
    auto* field = Find<QLineEdit>(130, 1010);
    field->setFocus();
    QTest::keyClicks(field, "a123456");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(ShownPage(), 131);
    EXPECT_EQ(window->m_strVin, "A123456");
    EXPECT_TRUE(messages.Shown().empty());
}

// Stored text is cut to seven characters and put in capitals, but one character other than a Latin
// letter or digit empties the field: AB-1234 gives nothing, not AB1234.
TEST_F(KeyboardTest, AVehicleNumberFromTheSettingsPassesTheFieldsFilter)
{
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"B765432XYZ", "B765432"}, {"b76543", "B76543"}, {"AB-1234", ""}, {"차량1234", ""}, {"A 12345", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The settings have to be on disk before Open, and the window is dropped after each case
        // so that the next one reads its own file.
        std::filesystem::create_directories(home.DataFolder());
        WriteFile(home.DataFolder() + "/tovek.ini", std::string("[TOVEK]\nVIN=") + c.stored + "\n");
        Open();
        EXPECT_EQ(Find<QLineEdit>(130, 1010)->text().toStdString(), c.shown);
        window.reset();
    }
}

}  // namespace
