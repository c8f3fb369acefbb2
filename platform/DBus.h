#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

// sd-bus, the one D-Bus library of the program: the disk service (UDisks2) for formatting and
// logind for the shutdown and the sleep inhibitor both go through it, so the storage and download
// code stays free of Qt; so do the desktop's notifications and the taskbar's progress on the
// session bus. These are only the owning handles and the two buses.
namespace platform::dbus {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// A reply awaited or a match installed: dropping it stops its callback.
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error that frees itself.
class Error final {
public:
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { sd_bus_error_free(&m_error); }

    sd_bus_error* Get() { return &m_error; }
    bool IsSet() const { return sd_bus_error_is_set(&m_error) != 0; }
    // The error's name ("org.freedesktop.DBus.Error.AccessDenied"); empty when none is set.
    std::string Name() const { return m_error.name ? m_error.name : ""; }
    // The error's human-readable message; empty when none is set.
    std::string Message() const { return m_error.message ? m_error.message : ""; }

private:
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

// A new connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set, as tests do), or null with
// the negated errno in *error.
BusPtr OpenSystemBus(int* error = nullptr);

// A new connection to the owner's session bus (DBUS_SESSION_BUS_ADDRESS when set), or null with
// the negated errno in *error. It returns before the bus has answered: the handshake goes on as
// the connection is processed.
BusPtr OpenSessionBus(int* error = nullptr);

}  // namespace platform::dbus
