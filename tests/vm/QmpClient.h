#pragma once

#include <chrono>
#include <json/value.h>
#include <string>
#include <vector>

// QEMU's machine protocol (QMP) on a connected socket: one JSON object a line, events among the
// replies. Events met while waiting for a reply are kept for WaitForEvent.
class QmpClient final {
public:
    explicit QmpClient(int socket) : m_socket(socket) {}
    QmpClient(const QmpClient&) = delete;
    QmpClient& operator=(const QmpClient&) = delete;
    ~QmpClient();

    // Reads the greeting and leaves capabilities negotiation; false when QEMU does not answer so.
    bool Handshake();

    // Runs one command with its arguments; the reply's "return", or null with the error in Error().
    Json::Value Execute(const std::string& command, const Json::Value& arguments = Json::Value(Json::objectValue));
    const std::string& Error() const { return m_error; }

    // Waits for an event of that name whose data has the member key equal to value; false after timeout.
    bool WaitForEvent(const std::string& name, const std::string& key, const std::string& value,
                      std::chrono::seconds timeout);

private:
    bool ReadMessage(Json::Value& message, std::chrono::steady_clock::time_point deadline);

    int m_socket;
    std::string m_pending;
    std::vector<Json::Value> m_events;
    std::string m_error;
};
