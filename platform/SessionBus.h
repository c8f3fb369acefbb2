#pragma once

#include "DBus.h"

#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace platform {

// The owner's session bus, processed from Qt's event loop: replies and signals are handled as
// they arrive and nothing ever waits for the bus, so a bus or a desktop service that hangs cannot
// hold the window. Without a session bus, or once the connection broke, Get() is null and the
// desktop simply hears nothing from the program. Whatever sends through it is destroyed first.
class SessionBus final {
public:
    // The longest the last messages may take to leave when the connection closes.
    static constexpr int kFlushMs = 50;

    SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    // What is still queued (a notification sent just before the program closes) is written for
    // at most kFlushMs.
    ~SessionBus();

    sd_bus* Get() const { return m_bus.get(); }
    // After a message was queued: a message the socket did not take at once is written when it
    // can, and the time-out of a reply that never comes is noticed.
    void Watch();

private:
    void Process();
    void Close();

    dbus::BusPtr m_bus;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QTimer m_due;
};

}  // namespace platform
