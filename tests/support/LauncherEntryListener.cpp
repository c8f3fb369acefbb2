/*
 * Subscribes to one signal on its own bus connection and turns each message into an entry of a
 * list. Nothing runs in the background: messages wait on the connection until Updates() is called,
 * which dispatches them to OnUpdate.
 */
#include "LauncherEntryListener.h"

#include "PrivateBus.h"

#include <string_view>

LauncherEntryListener::LauncherEntryListener(const PrivateBus& bus) : m_bus(bus.Connect())
{
    sd_bus_slot* slot = nullptr;
    // Installed before this returns, so nothing sent afterwards is missed.
    if (m_bus
        && sd_bus_match_signal(m_bus.get(), &slot, nullptr, nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                               OnUpdate, this)
               >= 0)
        m_match.reset(slot);
}

const std::vector<LauncherEntryListener::Update>& LauncherEntryListener::Updates()
{
    // Each call handles at most one message and returns 0 when none is left. It does not wait, so
    // a test expecting a signal has to ask again.
    while (m_bus && sd_bus_process(m_bus.get(), nullptr) > 0) {
    }
    return m_updates;
}

int LauncherEntryListener::OnUpdate(sd_bus_message* signal, void* self, sd_bus_error*)
{
    Update update;
    update.path = sd_bus_message_get_path(signal);
    const char* uri = nullptr;
    sd_bus_message_read(signal, "s", &uri);
    update.appUri = uri ? uri : "";
    sd_bus_message_enter_container(signal, 'a', "{sv}");
    // Each entry is a key and a variant. The variant has to be consumed whole before the entry can
    // be left, so unknown keys and unexpected types are skipped rather than ignored.
    while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(signal, "s", &key);
        const std::string_view name(key ? key : "");
        const char* type = nullptr;
        sd_bus_message_peek_type(signal, nullptr, &type);
        if (name == "progress" && std::string_view(type) == "d") {
            sd_bus_message_read(signal, "v", "d", &update.progress);
        } else if ((name == "progress-visible" || name == "urgent") && std::string_view(type) == "b") {
            // sd-bus writes a boolean as a full int, so a bool would be too small here.
            int value = 0;
            sd_bus_message_read(signal, "v", "b", &value);
            (name == "urgent" ? update.urgent : update.progressVisible) = value;
        } else {
            sd_bus_message_skip(signal, "v");
        }
        sd_bus_message_exit_container(signal);
    }
    static_cast<LauncherEntryListener*>(self)->m_updates.push_back(std::move(update));
    return 0;
}
