/*
 * Calls logind over the system bus, with a new connection for each task. The shutdown is a wall
 * message followed by a timed power-off; the inhibitor keeps only a descriptor, so its connection
 * can close when the constructor ends.
 */
#include "Logind.h"

#include "DBus.h"

#include <fcntl.h>
#include <time.h>

#include <cstdint>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kObject = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr uint64_t kShutdownDelayUsec = 30'000'000;

// Microseconds since the epoch, the absolute time ScheduleShutdown expects: 2 s and 500,000 ns
// give 2,000,500.
uint64_t RealtimeUsec()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

bool ShutdownSystem()
{
    const dbus::BusPtr bus = dbus::OpenSystemBus();
    if (!bus)
        return false;
    // The message goes out with logind's notices of the coming power-off.
    sd_bus_call_method(bus.get(), kService, kObject, kManager, "SetWallMessage", nullptr, nullptr, "sb",
                       "TOVEK Navigation Map Download Service 프로그램에서 시스템을 종료합니다.", 1);
    return sd_bus_call_method(bus.get(), kService, kObject, kManager, "ScheduleShutdown", nullptr, nullptr, "st",
                              "poweroff", RealtimeUsec() + kShutdownDelayUsec)
           >= 0;
}

SleepInhibitor::SleepInhibitor()
{
    const dbus::BusPtr bus = dbus::OpenSystemBus();
    if (!bus)
        return;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus.get(), kService, kObject, kManager, "Inhibit", nullptr, &reply, "ssss",
                           "sleep:idle", "TOVEK MAP Update", "지도 데이터를 내려받고 있습니다", "block")
        < 0)
        return;
    // Frees the reply on every way out, and with it the descriptor read below, which is why that
    // one is duplicated.
    const dbus::MessagePtr owned(reply);
    // The copy gets number 3 or higher, clear of the standard streams. If copying fails, m_lock
    // receives -1 and Held() is false.
    int fd = -1;
    // The reply owns its descriptor; the lock lasts as long as our own copy.
    if (sd_bus_message_read(reply, "h", &fd) >= 0)
        m_lock = FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace platform
