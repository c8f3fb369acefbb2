#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

// Return, Enter and Escape do nothing in the windows handed to Guard (the main window with its
// pages and web views, the upgrade dialog): their key events are swallowed before any control or
// the dialog itself sees them, so neither key confirms or cancels anything there. Other windows,
// message boxes and the folder chooser among them, keep both keys. Only key events are looked at,
// so queued calls (the download worker's reports) always get through.
class KeyFilter final : public QObject {
    Q_OBJECT

public:
    // Swallows the three keys in window and everything inside it, for the window's life.
    static void Guard(QWidget* window);

    // True for the key events that a guarded window swallows, whatever window they are for.
    static bool IsFilteredKeyEvent(const QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyFilter(QObject* parent) : QObject(parent) {}
    bool IsGuarded(const QObject* watched);

    std::vector<QPointer<QWidget>> m_windows;
};
