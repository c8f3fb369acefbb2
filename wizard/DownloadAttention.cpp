/*
 * Turns the download's progress and troubles into desktop notifications and a state for the
 * taskbar icon. The public calls change m_state, and Publish sends it when it differs from
 * m_published. PublishSoon spaces the updates: one that comes too early is left to
 * m_pendingUpdate, which sends whatever the state is when it fires. Notifications skip this
 * spacing but are dropped while the owner is looking at the window.
 */
#include "DownloadAttention.h"

#include "DesktopIntegration.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace {

std::string LauncherUri()
{
    return std::string("application://") + platform::kApplicationId + ".desktop";
}

}  // namespace

DownloadAttention::DownloadAttention(QWidget* mainWindow)
    : m_window(mainWindow),
      m_notifications(m_bus, {"TOVEK MAP Update", platform::kApplicationId, platform::kApplicationId},
                      [this](const std::string& token) { BringWindowBack(token); }),
      m_launcher(m_bus, LauncherUri(), "/kr/co/tovek/MapUpdate/LauncherEntry")
{
    m_pendingUpdate.setSingleShot(true);
    QObject::connect(&m_pendingUpdate, &QTimer::timeout, &m_pendingUpdate, [this] { Publish(); });
}

void DownloadAttention::Progress(double fraction, bool paused)
{
    m_state.progress = std::clamp(fraction, 0.0, 1.0);
    m_state.progressVisible = true;
    // Ticks during a pause must leave the flag alone, or the next one would wipe out what Hold has
    // just raised.
    if (!paused)
        m_state.urgent = false;
    PublishSoon();
}

void DownloadAttention::Hold(const std::string& status)
{
    Tell(status);
    m_state.urgent = true;
    PublishSoon();
}

void DownloadAttention::Failed(const std::string& text)
{
    Tell(text);
    m_state.urgent = true;
    PublishSoon();
}

void DownloadAttention::Complete(const std::string& text)
{
    // The notification carries the completion; the icon goes back to showing no download.
    Tell(text);
    Clear();
}

void DownloadAttention::Clear()
{
    m_state = {};
    // Sent at once, because the destructor calls this and a pending timer would be destroyed
    // before it fired.
    Publish();
}

bool DownloadAttention::OwnerIsLooking() const
{
    if (m_window->isMinimized())
        return false;
    // A message box or the folder chooser the main window owns counts as the window itself.
    for (const QWidget* active = QApplication::activeWindow(); active;
         active = active->parentWidget() ? active->parentWidget()->window() : nullptr) {
        // The climb goes from a window to the window of its parent: a box opened by a page leads
        // to the main window. With another program active, activeWindow() is null and the loop
        // does not run.
        if (active == m_window)
            return true;
    }
    return false;
}

void DownloadAttention::Tell(const std::string& text)
{
    if (!OwnerIsLooking())
        m_notifications.Show(text);
}

void DownloadAttention::Publish()
{
    m_pendingUpdate.stop();
    if (m_state == m_published)
        return;
    m_launcher.Update(m_state);
    m_published = m_state;
    m_sinceUpdate.start();
}

void DownloadAttention::PublishSoon()
{
    if (m_state == m_published) {
        // The state is back to what the docks already show, so the waiting update has nothing to
        // tell.
        m_pendingUpdate.stop();
        return;
    }
    // Before the first update the clock is not valid, and the update counts as due. Later, 120 ms
    // after the last one, the timer is set to 380 ms; further changes do not restart it, so steady
    // changes cannot delay it for ever.
    const qint64 since = m_sinceUpdate.isValid() ? m_sinceUpdate.elapsed() : kUpdateIntervalMs;
    if (since >= kUpdateIntervalMs)
        Publish();
    else if (!m_pendingUpdate.isActive())
        m_pendingUpdate.start(static_cast<int>(kUpdateIntervalMs - since));
}

void DownloadAttention::BringWindowBack(const std::string& token)
{
    // On Wayland a window takes the focus only with a token of what the owner clicked; Qt's
    // Wayland shell uses the one in XDG_ACTIVATION_TOKEN when the window asks to be activated, and
    // clears it.
    if (!token.empty())
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
