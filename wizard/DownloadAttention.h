#pragma once

#include "DesktopNotifications.h"
#include "LauncherEntry.h"
#include "SessionBus.h"

#include <QElapsedTimer>
#include <QTimer>

#include <string>

class QWidget;

// Reaches the owner who has turned to other work during the long download: a desktop
// notification when the download holds for the stick, fails or completes, sent only while the
// main window is not the active one (the page's message box is enough for an owner looking at
// it), and the download's progress on the taskbar or dock icon, which asks for attention while
// the download waits for the owner. Clicking the notification brings the main window back.
// Nothing here waits for the desktop: without its services nothing shows and the download goes
// on as before.
class DownloadAttention final {
public:
    // Docks redraw on every update; the progress needs no more than two a second.
    static constexpr int kUpdateIntervalMs = 500;

    explicit DownloadAttention(QWidget* mainWindow);
    DownloadAttention(const DownloadAttention&) = delete;
    DownloadAttention& operator=(const DownloadAttention&) = delete;
    // The icon shows no download once the page is gone.
    ~DownloadAttention() { Clear(); }

    // The share of the download done, 0 to 1, at each tick of the page. A tick while not paused
    // ends a hold or a failure's call for attention.
    void Progress(double fraction, bool paused);
    // The download holds for the stick; status says why.
    void Hold(const std::string& status);
    // The worker gave up; text says why.
    void Failed(const std::string& text);
    void Complete(const std::string& text);
    // No download: the icon shows neither progress nor a call for attention.
    void Clear();

private:
    bool OwnerIsLooking() const;
    void Tell(const std::string& text);
    void Publish();
    void PublishSoon();
    // token: what the notification service handed over with the click, for Wayland's activation.
    void BringWindowBack(const std::string& token);

    QWidget* m_window;
    platform::SessionBus m_bus;
    platform::DesktopNotifications m_notifications;
    platform::LauncherEntry m_launcher;
    platform::LauncherEntry::State m_state;
    platform::LauncherEntry::State m_published; // what the docks were told last
    QElapsedTimer m_sinceUpdate;
    QTimer m_pendingUpdate;
};
