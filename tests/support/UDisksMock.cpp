/*
 * Describes a stick to a mock disk service as one JSON object and runs that service, with a
 * monitor beside it, on a private bus. The constructor stops at the first failed check and leaves
 * the reason in m_why, whose emptiness is what Running() reports. The monitor and service are
 * created only after the checks pass, so the accessors cope with either being null.
 */
#include "UDisksMock.h"

#include "LoopDevice.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Escapes quotes and backslashes only, so text must hold no control characters, which JSON forbids
// inside a string: a"b becomes "a\"b".
std::string Quoted(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            json += '\\';
        json += c;
    }
    return json + "\"";
}

const char* AnswerText(Authorisation answer)
{
    switch (answer) {
    case Authorisation::Refused:
        return "no";
    case Authorisation::Dismissed:
        return "dismissed";
    case Authorisation::Granted:
        break;
    }
    return "yes";
}

}  // namespace

UDisksMock::UDisksMock(const MockStick& stick, Authorisation answer) : m_bus(PrivateBus::SystemBusConfig())
{
    struct stat st {};
    if (::geteuid() != 0) {
        m_why = "the mock disk service needs root to open the stick's device and watch the bus";
        return;
    }
    // stat follows symbolic links, so a link to a block device passes too.
    if (::stat(stick.device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        m_why = stick.device + " is no block device";
        return;
    }
    if (!m_bus.Running()) {
        m_why = "no private system bus: " + m_bus.Log();
        return;
    }
    std::string parameters = "{\"device\": " + Quoted(stick.device) + ", \"deviceNumber\": "
        + std::to_string(st.st_rdev) + ", \"name\": " + Quoted(stick.name)
        + ", \"label\": " + Quoted(stick.label) + ", \"mounted\": " + (stick.mounted ? "true" : "false")
        + ", \"mountPath\": " + Quoted(stick.mountPath) + ", \"authorization\": \"" + AnswerText(answer)
        + "\", \"busy\": " + (stick.filesOpen ? "true" : "false")
        + ", \"unbufferedRefused\": " + (stick.unbufferedRefused ? "true" : "false")
        + ", \"swapTo\": " + Quoted(stick.swapImage) + ", \"swapLock\": " + Quoted(LoopDevice::AttachLockPath())
        + ", \"shownNumber\": " + std::to_string(stick.shownNumber)
        + ", \"removable\": " + (stick.removable ? "true" : "false")
        + ", \"canPowerOff\": " + (stick.canPowerOff ? "true" : "false") + ", \"refused\": [";
    // The first element is told by its address, not its text, so a repeated name still gets its
    // comma; an empty list gives [].
    for (const std::string& call : stick.refused)
        parameters += (&call == stick.refused.data() ? "" : ", ") + Quoted(call);
    parameters += "], \"checkSeconds\": " + std::to_string(stick.checkSeconds);
    if (stick.partitionNumber != 0) {
        parameters += ", \"partition\": {\"number\": " + std::to_string(stick.partitionNumber)
            + ", \"offset\": " + std::to_string(stick.partitionOffset) + ", \"diskImage\": " + Quoted(stick.diskImage)
            + "}";
    }
    parameters += "}";
    // The monitor starts before the service so that it can see calls from the service's first
    // moment on.
    m_monitor = std::make_unique<BusMonitor>(m_bus, "org.freedesktop.UDisks2");
    m_service = std::make_unique<DBusMock>(m_bus, true, TOVEK_UDISKS_MOCK_TEMPLATE, parameters);
    // The name is waited for only when both processes run, as || stops at the first failure.
    if (!m_monitor->Running() || !m_service->Running() || !m_bus.WaitForName("org.freedesktop.UDisks2"))
        m_why = "the mock disk service did not start: " + Log();
}

// Members go in reverse order of declaration: monitor, service, then the bus both were started on.
UDisksMock::~UDisksMock() = default;

std::vector<BusMonitor::Call> UDisksMock::Actions() const
{
    return m_monitor ? m_monitor->Actions() : std::vector<BusMonitor::Call> {};
}

std::vector<std::string> UDisksMock::ActionNames() const
{
    return m_monitor ? m_monitor->ActionNames() : std::vector<std::string> {};
}

std::string UDisksMock::ActionLog() const
{
    return m_monitor ? m_monitor->Log() : "";
}

std::string UDisksMock::Log() const
{
    return (m_service ? m_service->Log() : "") + m_bus.Log();
}
