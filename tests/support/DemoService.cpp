/*
 * Runs the demo map service as a child process and steers it over HTTP. The constructor starts it
 * and learns its port from the first line it prints; until that succeeds m_baseUrl is empty, which
 * is how Running tells a failed start. Faults and launcher settings go out as form posts, while
 * reports, requests and statistics come back as lines of text. Freeze and Thaw act on the process
 * itself with signals, so they need no answer from the service.
 */
#include "DemoService.h"

#include <httplib.h>

#include <csignal>
#include <sstream>

DemoService::DemoService() : DemoService(Options {}) {}

DemoService::DemoService(const Options& options)
{
    // Port 0 leaves the choice of a free port to the system, so the real one is known only from
    // the printed URL. Standard output is captured for that, and demo.log gets just standard
    // error.
    const bool started = m_process.Start({TOVEK_DEMO_SERVICE_PATH, "--data", m_data.Path(), "--port", "0",
                                          "--large-size", std::to_string(options.largeFileSize), "--extra-files",
                                          std::to_string(options.extraFiles), "--extra-size",
                                          std::to_string(options.extraFileSize), "--launcher-ver",
                                          options.launcherVer, "--launcher-force", options.launcherForce, "--pace",
                                          std::to_string(options.pace), "--latency", std::to_string(options.latencyMs)},
                                         m_logDir / "demo.log", true);
    // The service prints its base URL once its data set is written and it listens.
    const auto line = started ? m_process.ReadLine() : std::nullopt;
    const std::string prefix = "http://127.0.0.1:";
    if (line && line->rfind(prefix, 0) == 0) {
        m_baseUrl = *line;
        m_port = std::stoi(line->substr(prefix.size()));
    }
}

DemoService::~DemoService()
{
    // A process that stands still would take its end only once it went on.
    Thaw();
}

bool DemoService::Freeze() const
{
    // A stopped process keeps its sockets open, so a client sees silence and not a closed
    // connection.
    return m_process.Running() && ::kill(m_process.Pid(), SIGSTOP) == 0;
}

bool DemoService::Thaw() const
{
    // SIGCONT does nothing to a process that is not stopped, so the destructor can call this
    // without knowing whether Freeze came before.
    return m_process.Running() && ::kill(m_process.Pid(), SIGCONT) == 0;
}

std::string DemoService::StartupLog() const
{
    return ReadFile(m_logDir / "demo.log");
}

std::string DemoService::FileHostUrl() const
{
    return m_baseUrl + std::string(demo::kFilesPath);
}

std::string DemoService::MapPath(std::string_view relative)
{
    return std::string(demo::kFilesPath) + "/" + std::string(demo::kMapSrc) + "/" + std::string(demo::kMapVer) + "/"
           + std::string(relative);
}

std::string DemoService::LocalMapFile(std::string_view relative) const
{
    // The data folder is laid out like the URL paths, and MapPath begins with a slash, so the two
    // join as they are.
    return m_data.Path() + MapPath(relative);
}

std::vector<std::string> DemoService::FrontEndCommand(const std::string& program, const std::string& dest) const
{
    return FrontEndCommand(program, dest, m_data.Path(), m_baseUrl);
}

std::vector<std::string> DemoService::FrontEndCommand(const std::string& program, const std::string& dest,
                                                      const std::string& dataFolder, const std::string& baseUrl)
{
    // Static and built only from its arguments: the paths may belong to another machine, so
    // nothing here looks at them on this one.
    return {program,
            "--manifest", dataFolder + MapPath("data.json"),
            "--dest", dest,
            "--host", baseUrl + std::string(demo::kFilesPath),
            "--src", std::string(demo::kMapSrc),
            "--ver", std::string(demo::kMapVer)};
}

bool DemoService::Post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params) const
{
    httplib::Client client("127.0.0.1", m_port);
    httplib::Params form(params.begin(), params.end());
    const auto reply = client.Post(path.c_str(), form);
    // False both when no reply came and when the service answered with another status.
    return reply && reply->status == 200;
}

bool DemoService::SetFault(const std::string& urlPath, const Fault& fault) const
{
    return Post("/_demo/fault", {{"path", urlPath},
                                 {"kind", fault.kind},
                                 {"status", std::to_string(fault.status)},
                                 {"bytes", std::to_string(fault.bytes)},
                                 {"times", std::to_string(fault.times)}});
}

bool DemoService::ClearFaults() const
{
    return Post("/_demo/faults/clear", {});
}

bool DemoService::SetLauncher(const std::string& ver, const std::string& force, const std::string& res) const
{
    return Post("/_demo/launcher", {{"ver", ver}, {"force", force}, {"res", res}});
}

// A failed request gives an empty list, just as an empty reply does. Reports, Requests and
// GetStats pass that on, so no entries or zero counts do not prove that the service answered.
std::vector<std::string> DemoService::GetLines(const std::string& path) const
{
    httplib::Client client("127.0.0.1", m_port);
    const auto reply = client.Get(path.c_str());
    std::vector<std::string> lines;
    if (!reply || reply->status != 200)
        return lines;
    std::istringstream text(reply->body);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> DemoService::Reports() const
{
    return GetLines("/_demo/reports");
}

std::vector<DemoService::Request> DemoService::Requests() const
{
    std::vector<Request> requests;
    for (const auto& line : GetLines("/_demo/requests")) {
        // The fields are separated by tabs, and an empty one keeps its place: in a line of
        // "/files/x", two tabs and an agent, first is 8 and second is 9, so range is empty.
        const size_t first = line.find('\t');
        const size_t second = line.find('\t', first + 1);
        requests.push_back(
            {line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return requests;
}

DemoService::Stats DemoService::GetStats() const
{
    Stats stats;
    for (const auto& line : GetLines("/_demo/stats")) {
        // For "sent 1024" space is 4: the first four characters pick the counter and the rest is
        // its value. Lines with other names are skipped.
        const size_t space = line.find(' ');
        const uint64_t value = std::stoull(line.substr(space + 1));
        if (line.compare(0, space, "sent") == 0)
            stats.bytesSent = value;
        else if (line.compare(0, space, "faults") == 0)
            stats.faultsApplied = value;
    }
    return stats;
}
