/*
 * Sends commands to QEMU one line at a time and sorts what comes back into replies and events.
 * Execute and WaitForEvent both pull from ReadMessage, which cuts lines out of a shared byte
 * buffer; Execute sets events aside in m_events, and WaitForEvent looks there before it reads on.
 * Handshake has to succeed first, since QMP takes no other command until capabilities are
 * negotiated. Requests carry no id, so only one may be outstanding at a time.
 */
#include "QmpClient.h"

#include <json/reader.h>
#include <json/writer.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr auto kReplyTimeout = std::chrono::seconds(60);

// A missing member reads as null and so as an empty string: a reply, which has no "event", does
// not match a named event.
bool Matches(const Json::Value& event, const std::string& name, const std::string& key, const std::string& value)
{
    return event["event"].asString() == name && event["data"][key].asString() == value;
}

}  // namespace

QmpClient::~QmpClient()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool QmpClient::ReadMessage(Json::Value& message, std::chrono::steady_clock::time_point deadline)
{
    // A read may bring half a message or several, so bytes after the newline stay in m_pending for
    // the next call. Lines already buffered are returned even when the deadline has passed.
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            const std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            Json::CharReaderBuilder builder;
            std::string errors;
            const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            if (reader->parse(line.data(), line.data() + line.size(), &message, &errors))
                return true;
            m_error = "QMP sent what is not JSON: " + line;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd {m_socket, POLLIN, 0};
        // poll waits without limit on a negative timeout, so a passed deadline has to be caught
        // before the call.
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            m_error = "QMP said nothing in time";
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_socket, buffer, sizeof buffer);
        if (n <= 0) {
            m_error = "QMP closed its socket";
            return false;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

bool QmpClient::Handshake()
{
    Json::Value greeting;
    if (!ReadMessage(greeting, std::chrono::steady_clock::now() + kReplyTimeout) || !greeting.isMember("QMP"))
        return false;
    // QMP answers success with an empty object, which is not null.
    return !Execute("qmp_capabilities").isNull();
}

Json::Value QmpClient::Execute(const std::string& command, const Json::Value& arguments)
{
    Json::Value request;
    request["execute"] = command;
    if (!arguments.empty())
        request["arguments"] = arguments;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, request) + "\n";
    if (::write(m_socket, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        m_error = "QMP does not take the command";
        return Json::Value();
    }
    const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    Json::Value message;
    // One deadline covers the whole wait, so a stream of events cannot prolong it.
    while (ReadMessage(message, deadline)) {
        if (message.isMember("event")) {
            m_events.push_back(message);
            continue;
        }
        if (message.isMember("error")) {
            m_error = command + ": " + message["error"]["desc"].asString();
            return Json::Value();
        }
        return message["return"];
    }
    return Json::Value();
}

bool QmpClient::WaitForEvent(const std::string& name, const std::string& key, const std::string& value,
                             std::chrono::seconds timeout)
{
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (Matches(*it, name, key, value)) {
            // Removed so that one event answers one wait, and a second pull waits for its own.
            m_events.erase(it);
            return true;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Json::Value message;
    while (ReadMessage(message, deadline)) {
        if (Matches(message, name, key, value))
            return true;
        if (message.isMember("event"))
            m_events.push_back(message);
    }
    return false;
}
