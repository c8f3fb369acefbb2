#include "DBus.h"

namespace platform::dbus {

BusPtr OpenSystemBus(int* error)
{
    sd_bus* bus = nullptr;
    const int result = sd_bus_open_system(&bus);
    if (error)
        *error = result < 0 ? result : 0;
    return BusPtr(result < 0 ? nullptr : bus);
}

}  // namespace platform::dbus
