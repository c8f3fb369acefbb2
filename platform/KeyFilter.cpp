/*
 * Filters key events for the whole application through one object that the first use creates and
 * installs. Guard and PressOnEnter fill its two lists; eventFilter then checks each event against
 * them, clicks a button where one is paired with the field, and swallows the event.
 */
#include "KeyFilter.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>

KeyFilter& KeyFilter::Instance()
{
    // One filter on the application sees a key event before the focused control does; it lives
    // as long as the application.
    static KeyFilter* filter = nullptr;
    // qApp must exist by now, as it becomes the filter's parent.
    if (!filter) {
        filter = new KeyFilter(qApp);
        qApp->installEventFilter(filter);
    }
    return *filter;
}

void KeyFilter::Guard(QWidget* window)
{
    Instance().m_windows.emplace_back(window);
}

void KeyFilter::PressOnEnter(QWidget* field, QAbstractButton* button)
{
    KeyFilter& filter = Instance();
    // Pairs whose field was destroyed are dropped here, so the list does not grow with dead
    // entries.
    std::erase_if(filter.m_enterButtons, [](const auto& pair) { return pair.first.isNull(); });
    filter.m_enterButtons.emplace_back(field, button);
}

bool KeyFilter::IsFilteredKeyEvent(const QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

bool KeyFilter::IsGuarded(const QObject* watched)
{
    std::erase_if(m_windows, [](const QPointer<QWidget>& window) { return window.isNull(); });
    // An application filter also sees objects that are not widgets; those pass through.
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!widget)
        return false;
    // window() gives the top-level ancestor, so only a top-level widget handed to Guard can match.
    const QWidget* window = widget->window();
    return std::any_of(m_windows.begin(), m_windows.end(),
                       [window](const QPointer<QWidget>& guarded) { return guarded == window; });
}

void KeyFilter::PressButtonOf(const QObject* field, const QEvent* event) const
{
    const auto* key = static_cast<const QKeyEvent*>(event);
    // Releases, shortcut overrides and the repeats of a held key are swallowed without a click.
    if (event->type() != QEvent::KeyPress || key->isAutoRepeat() || key->key() == Qt::Key_Escape)
        return;
    for (const auto& [enterField, button] : m_enterButtons) {
        if (enterField == field && button && button->isEnabled()) {
            button->click();
            // Stops at once, because the click may run code that changes the list being walked.
            return;
        }
    }
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (IsFilteredKeyEvent(event) && IsGuarded(watched)) {
        PressButtonOf(watched, event);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
