#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

// Return, Enter and Escape do nothing in the windows handed to Guard (the main window with its
// pages and web views, the upgrade dialog): their key events are swallowed before any control or
// the dialog itself sees them, so neither key confirms or cancels anything there. The one
// exception is a field given to PressOnEnter, whose Return or Enter presses its button, as a
// form's field does. Other windows, message boxes and the folder chooser among them, keep the
// keys. Only key events are looked at, so queued calls (the download worker's reports) always get
// through.
class KeyFilter final : public QObject {
    Q_OBJECT

public:
    // Swallows the three keys in window and everything inside it, for the window's life.
    static void Guard(QWidget* window);
    // Return and Enter in field (of a guarded window) click button, once per press.
    static void PressOnEnter(QWidget* field, QAbstractButton* button);

    // True for the key events that a guarded window swallows, whatever window they are for.
    static bool IsFilteredKeyEvent(const QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyFilter(QObject* parent) : QObject(parent) {}
    static KeyFilter& Instance();
    bool IsGuarded(const QObject* watched);
    void PressButtonOf(const QObject* field, const QEvent* event) const;

    std::vector<QPointer<QWidget>> m_windows;
    std::vector<std::pair<QPointer<QWidget>, QPointer<QAbstractButton>>> m_enterButtons;
};
