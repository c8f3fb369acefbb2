#pragma once

#include "ChildProcess.h"
#include "DemoCatalog.h"
#include "TempDir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The demo map service (tools/demo) in a child process on a free port of 127.0.0.1, with its
// data set generated into a fresh temporary folder. Stopped and awaited when destroyed.
class DemoService final {
public:
    struct Options {
        uint64_t largeFileSize = 3 * 1024 * 1024 + 17; // several receive buffers, not a multiple
        uint32_t extraFiles = 0;                        // demo::ExtraFilePath(0 .. extraFiles - 1)
        uint64_t extraFileSize = 0;
        uint64_t pace = 0; // bytes a second of each file-host reply; 0: no limit
        uint32_t latencyMs = 0; // how long each reply's first byte waits
        std::string launcherVer = std::string(demo::kDefaultLauncherVer);
        std::string launcherForce = "N";
    };

    // A misbehaviour for one URL path (as the server sees it, not percent-encoded).
    struct Fault {
        std::string kind;
        int status = 0;
        uint64_t bytes = 0;
        uint32_t times = 0; // 0: every request

        static Fault Status(int status) { return {"status", status, 0, 0}; }
        static Fault DropAfter(uint64_t bytes) { return {"drop", 0, bytes, 0}; }
        static Fault StallAfter(uint64_t bytes) { return {"stall", 0, bytes, 0}; }
        static Fault WrongBytes() { return {"wrong-bytes", 0, 0, 0}; }
        static Fault IgnoreRange() { return {"ignore-range", 0, 0, 0}; }
        static Fault Chunked() { return {"chunked", 0, 0, 0}; }
        static Fault Redirect(int status = 302) { return {"redirect", status, 0, 0}; }
        static Fault Short(uint64_t bytes) { return {"short", 0, bytes, 0}; }
        Fault Times(uint32_t n) const
        {
            Fault limited = *this;
            limited.times = n;
            return limited;
        }
    };

    // One request that reached a service or file-host route.
    struct Request {
        std::string target; // as sent, percent-encoding included
        std::string range;
        std::string userAgent;
    };

    DemoService();
    explicit DemoService(const Options& options);
    ~DemoService();

    // True once the service answered its start; otherwise StartupLog says why.
    bool Running() const { return !m_baseUrl.empty(); }
    std::string StartupLog() const;

    // "http://127.0.0.1:PORT", the service's base URL.
    const std::string& BaseUrl() const { return m_baseUrl; }
    // The file host that the vehicle reply names: BaseUrl() + "/files".
    std::string FileHostUrl() const;
    // The folder to give another web server as its root to serve the same URL paths.
    const std::string& DataFolder() const { return m_data.Path(); }

    // URL path of a map-set file ("NAVI/MAP/KOREA.MAP" gives "/files/map/2024.05/NAVI/...").
    static std::string MapPath(std::string_view relative);
    // The file on disk that the service sends for that path.
    std::string LocalMapFile(std::string_view relative) const;
    // The command line of the download front end at program for this service's map set into
    // dest, to which a caller adds its own options.
    std::vector<std::string> FrontEndCommand(const std::string& program, const std::string& dest) const;
    // The same for a demo service elsewhere (in a virtual machine): its data folder and base URL there.
    static std::vector<std::string> FrontEndCommand(const std::string& program, const std::string& dest,
                                                    const std::string& dataFolder, const std::string& baseUrl);

    // Holds every request and reply where it stands until Thaw: the service's process stands
    // still, so a download from it stands still too, however long the test takes meanwhile. Not
    // to be asked anything in between.
    bool Freeze() const;
    bool Thaw() const;

    bool SetFault(const std::string& urlPath, const Fault& fault) const;
    bool ClearFaults() const;
    bool SetLauncher(const std::string& ver, const std::string& force, const std::string& res = "Y") const;

    // What the service has done so far: file-host body bytes sent, requests that met a fault.
    struct Stats {
        uint64_t bytesSent = 0;
        uint64_t faultsApplied = 0;
    };
    Stats GetStats() const;

    // The query strings of the completion reports received, oldest first.
    std::vector<std::string> Reports() const;
    std::vector<Request> Requests() const;

private:
    bool Post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params) const;
    std::vector<std::string> GetLines(const std::string& path) const;

    TempDir m_data;
    TempDir m_logDir;
    ChildProcess m_process;
    std::string m_baseUrl;
    int m_port = 0;
};
