/*
 * Both openers pass sd-bus's result through Opened(), which turns it into an owning handle, or
 * null plus the error.
 */
#include "DBus.h"

namespace platform::dbus {

namespace {

BusPtr Opened(int result, sd_bus* bus, int* error)
{
    // Success writes 0, so a reused variable keeps no old error.
    if (error)
        *error = result < 0 ? result : 0;
    return BusPtr(result < 0 ? nullptr : bus);
}

}  // namespace

BusPtr OpenSystemBus(int* error)
{
    sd_bus* bus = nullptr;
    const int result = sd_bus_open_system(&bus);
    return Opened(result, bus, error);
}

BusPtr OpenSessionBus(int* error)
{
    sd_bus* bus = nullptr;
    const int result = sd_bus_open_user(&bus);
    return Opened(result, bus, error);
}

}  // namespace platform::dbus
