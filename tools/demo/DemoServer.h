#pragma once

#include "FaultRules.h"
#include "MapSetWriter.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The demo map service on 127.0.0.1: the service queries, the file host under /files, and the
// control endpoints under /_demo that tests use to set faults and read what was asked.
class DemoServer final {
public:
    struct LauncherReply {
        std::string res = "Y";
        std::string ver;
        std::string force = "N";
    };

    DemoServer(std::string dataRoot, MapSetWriter& writer, LauncherReply launcher);

    // Sends every file-host reply at most this many bytes per second, so that a download can be
    // watched; 0 (the default) sends as fast as the client takes them.
    void SetPace(uint64_t bytesPerSecond) { m_pace = bytesPerSecond; }

    // Holds the first byte of every service and file-host reply this long, as the round trip to
    // a distant server would; zero (the default) answers at once.
    void SetLatency(std::chrono::milliseconds latency) { m_latency = latency; }

    // Binds 127.0.0.1:port; port 0 takes any free port. False when the port cannot be had.
    bool Bind(int port);
    std::string BaseUrl() const;

    // Serves until the process ends.
    bool Run();

private:
    using FaultHandler = std::function<void(const httplib::Request&, httplib::Response&, const std::optional<Fault>&)>;

    // Registers a service or file-host route: the request is recorded and a status fault for its
    // path answered before the handler runs.
    void Serve(const std::string& pattern, FaultHandler handler);
    void AddServiceRoutes();
    void AddControlRoutes();

    void ReplyLauncher(httplib::Response& res);
    void ReplyVehicle(const httplib::Request& req, httplib::Response& res);
    void ServeFile(const httplib::Request& req, httplib::Response& res, const std::optional<Fault>& fault);
    void SetFault(const httplib::Request& req, httplib::Response& res);
    void SetLauncher(const httplib::Request& req, httplib::Response& res);

    httplib::Server m_server;
    std::string m_dataRoot;
    MapSetWriter& m_writer;
    int m_port = 0;
    FaultRules m_faults;
    uint64_t m_pace = 0;
    std::chrono::milliseconds m_latency {0};
    std::atomic<uint64_t> m_fileBytesSent {0}; // body bytes of file-host replies, for resume checks

    std::mutex m_mutex; // guards the members below
    LauncherReply m_launcher;
    std::vector<std::string> m_reports;
    std::vector<std::string> m_requests;
};
