#include "WizardFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace {

class AccessibilityTest : public WizardTest {};

// What a screen reader says a widget is: a text by what it says, every other control by the
// name it was given (a progress bar would otherwise be read as its percentage, a field as its
// contents). Empty when the widget carries nothing for the owner: a picture, an empty text.
struct Reading {
    bool carriesSomething = false;
    QString name;
};

Reading Read(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty())
            return {};
        return {true, QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name)};
    }
    const bool control = widget->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton*>(widget)
                         || qobject_cast<QProgressBar*>(widget);
    return {control, widget->accessibleName()};
}

TEST_F(AccessibilityTest, EveryControlOfTheFivePagesHasANameForScreenReaders)
{
    Open();
    LookUp("B765432"); // the summary page's texts are filled
    ASSERT_EQ(ShownPage(), 131);
    for (const auto& [id, page] : window->m_pages) {
        window->ShowPage(id);
        int read = 0;
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            // The drop-down list of the drive page is a window of its own, read as a list.
            if (widget->window() != window.get())
                continue;
            const Reading reading = Read(widget);
            if (!reading.carriesSomething)
                continue;
            ++read;
            EXPECT_FALSE(reading.name.isEmpty()) << "page " << id << ": " << widget->metaObject()->className() << " "
                                                 << widget->objectName().toStdString() << " has no name";
        }
        EXPECT_GT(read, 0) << "page " << id;
    }
}

}  // namespace
