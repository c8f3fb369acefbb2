#include "SessionBus.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace platform {

namespace {

// A flood of incoming messages is handled a share at a time, so the window stays responsive.
constexpr int kMessagesPerTurn = 64;

// sd-bus states its deadlines on CLOCK_MONOTONIC.
uint64_t MonotonicUsec()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

SessionBus::SessionBus() : m_bus(dbus::OpenSessionBus())
{
    if (!m_bus)
        return;
    const int fd = sd_bus_get_fd(m_bus.get());
    m_readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    m_writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, m_readable.get(), [this] { Process(); });
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_writable.get(), [this] { Process(); });
    m_due.setSingleShot(true);
    QObject::connect(&m_due, &QTimer::timeout, &m_due, [this] { Process(); });
    Watch();
}

SessionBus::~SessionBus()
{
    if (!m_bus)
        return;
    m_readable.reset();
    m_writable.reset();
    // sd_bus_flush would wait as long as the bus takes, and a hung bus takes for ever.
    sd_bus* bus = m_bus.release();
    const uint64_t deadline = MonotonicUsec() + kFlushMs * 1000;
    for (;;) {
        uint64_t queued = 0;
        const uint64_t now = MonotonicUsec();
        if (sd_bus_get_n_queued_write(bus, &queued) < 0 || queued == 0 || now >= deadline)
            break;
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0)
            break;
        if (processed == 0)
            sd_bus_wait(bus, deadline - now);
    }
    sd_bus_close_unref(bus);
}

void SessionBus::Watch()
{
    if (!m_bus)
        return;
    const int events = sd_bus_get_events(m_bus.get());
    if (events < 0) {
        Close();
        return;
    }
    m_writable->setEnabled((events & POLLOUT) != 0);
    uint64_t due = UINT64_MAX;
    if (sd_bus_get_timeout(m_bus.get(), &due) < 0 || due == UINT64_MAX) {
        m_due.stop();
        return;
    }
    const uint64_t now = MonotonicUsec();
    const uint64_t waitMs = due > now ? (due - now + 999) / 1000 : 0;
    m_due.start(static_cast<int>(std::min<uint64_t>(waitMs, INT_MAX)));
}

void SessionBus::Process()
{
    if (!m_bus)
        return;
    for (int turn = 0; turn < kMessagesPerTurn; ++turn) {
        const int processed = sd_bus_process(m_bus.get(), nullptr);
        if (processed < 0) {
            Close();
            return;
        }
        if (processed == 0)
            break;
    }
    // Messages left over make the timer due at once.
    Watch();
}

void SessionBus::Close()
{
    m_due.stop();
    // One of them may be the notifier whose signal is being handled.
    for (QSocketNotifier* notifier : {m_readable.release(), m_writable.release()}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    sd_bus_close_unref(m_bus.release());
}

}  // namespace platform
