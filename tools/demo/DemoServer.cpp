/*
 * Answers HTTP requests from three sources: fixed or looked-up service replies, files streamed
 * from disk, and control calls that change or report the server's state. Service and file routes
 * go through Serve, which logs the request, waits out the latency and takes a fault for the path
 * before the handler runs; control routes bypass all that, so tests can steer the server without
 * leaving traces in its log. File replies are streamed by a FileBody, which also acts out faults
 * that strike in mid-body. Requests run on many threads, so the launcher reply and both logs are
 * touched under m_mutex.
 */
#include "DemoServer.h"

#include "DemoCatalog.h"
#include "DemoPages.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
// The most one Provide call reads and writes, 262144 bytes; it is also the step in which pacing is
// applied.
constexpr size_t kChunkSize = 256 * 1024;
constexpr size_t kServerThreads = 64;

std::string JsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// Wraps the fields in an outer object, so a result holding only res = Y is sent as
// {"result":{"res":"Y"}}.
void ReplyJson(httplib::Response& res, const Json::Value& result)
{
    Json::Value root;
    root["result"] = result;
    res.set_content(JsonText(root), "application/json; charset=utf-8");
}

// httplib would cut any reply to the requested range by itself, and gets a range past the end
// wrong; the file host answers ranges on its own and every other reply goes out whole. The
// server owns the request object, so clearing its parsed ranges is sound.
void IgnoreRange(const httplib::Request& req)
{
    const_cast<httplib::Request&>(req).ranges.clear();
}

void ErrorPage(const httplib::Request& req, httplib::Response& res, int status)
{
    IgnoreRange(req);
    res.status = status;
    res.set_content("<html><body><h1>" + std::to_string(status) + "</h1></body></html>\n", kHtml);
}

// Sends the client back to the same place, the way a mirror or a login page would send it
// elsewhere: a client that follows gets the file once the fault is used up.
void Redirect(const httplib::Request& req, httplib::Response& res, int status)
{
    ErrorPage(req, res, status);
    res.set_header("Location", req.target);
}

// A relative path below the file host's root: no empty, "." or ".." part.
bool IsPlainRelative(const std::string& path)
{
    size_t start = 0;
    // The <= lets the loop see the empty part after a trailing slash, so "map/" is refused, as are
    // "" and "a//b". For "map/VERSION.TXT" the parts end at 3 and 15; start then becomes 16, past
    // the size, and the loop ends.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// A version label used as a folder name of the file host.
bool IsSafeVersion(const std::string& ver)
{
    const auto allowed = [](char c) {
        // The cast is needed because isalnum is undefined for negative char values, which bytes of
        // UTF-8 text can be.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    };
    return !ver.empty() && ver != "." && ver != ".." && std::all_of(ver.begin(), ver.end(), allowed);
}

std::string ContentType(const std::string& path)
{
    const auto endsWith = [&](std::string_view suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".json"))
        return "application/json";
    if (endsWith(".zip"))
        return "application/zip";
    if (endsWith(".txt") || endsWith(".TXT"))
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// One reply's body streamed from disk, with its fault applied.
struct FileBody {
    // Owned by this object and closed in the destructor. The reply's provider lambda shares the
    // FileBody, so the file stays open until the reply is over.
    int fd = -1;
    uint64_t size = 0;
    std::optional<Fault> fault;
    // Counts this reply's bytes from 0, even when a range starts deep in the file. A drop after
    // 1000 bytes therefore also hits a resumed request after 1000 more bytes.
    uint64_t sent = 0;
    std::atomic<uint64_t>* sentByServer = nullptr;
    uint64_t pace = 0; // bytes per second; 0: as fast as the connection takes them
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::vector<char> buffer = std::vector<char>(kChunkSize);

    ~FileBody()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // True when this reply carries a fault of that kind, including kinds that alter the reply
    // without stopping it.
    bool Stops(Fault::Kind kind) const { return fault && fault->kind == kind; }

    // Sends one piece of the body and returns; httplib calls again with a higher offset until the
    // announced length is out. The offset is a position in the file, not in the reply.
    bool Provide(size_t offset, size_t length, httplib::DataSink& sink)
    {
        size_t n = std::min(length, buffer.size());
        if (Stops(Fault::Kind::Drop) || Stops(Fault::Kind::Stall)) {
            if (sent >= fault->bytes) {
                if (Stops(Fault::Kind::Stall))
                    WaitForClientToLeave(sink);
                return false; // closes the connection
            }
            // Trims the piece so that the cut falls on the exact byte. With bytes = 300000 the
            // pieces are 262144 and 37856, and the third call ends the reply. With bytes = 0 the
            // first call already does.
            n = static_cast<size_t>(std::min<uint64_t>(n, fault->bytes - sent));
        }
        // pread takes its own offset and may return fewer bytes than asked; the next call goes on
        // from what was written. Zero means the file is now shorter than the announced size, so
        // the reply is broken off.
        const ssize_t got = ::pread(fd, buffer.data(), n, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        // Alters only the file's last byte, when this piece contains it, so length and headers
        // still look right and just a content check can tell. A range that ends earlier is sent
        // unaltered. XOR with a nonzero value guarantees a different byte.
        if (Stops(Fault::Kind::WrongBytes) && size - 1 >= offset && size - 1 < offset + static_cast<size_t>(got))
            buffer[size - 1 - offset] ^= 0x5a;
        if (!sink.write(buffer.data(), static_cast<size_t>(got)))
            return false;
        sent += static_cast<uint64_t>(got);
        *sentByServer += static_cast<uint64_t>(got);
        // The deadline is reckoned from the start of the reply and not from the last piece, so
        // time spent on disk or network is not added on top. At 1048576 bytes a second, the first
        // 262144 bytes are due at 250 ms.
        if (pace > 0)
            std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / pace));
        return true;
    }

    // A stalled reply keeps its connection open and silent until the client closes it; the cap
    // keeps a client that never gives up from holding a server thread for ever.
    static void WaitForClientToLeave(httplib::DataSink& sink)
    {
        using namespace std::chrono_literals;
        // 3000 waits of 100 ms make about five minutes at most.
        for (int tick = 0; tick < 3000 && sink.is_writable(); ++tick)
            std::this_thread::sleep_for(100ms);
    }
};

}  // namespace

// Only sets up options and routes; no port is taken until Bind. The route lambdas capture this,
// and the writer is held by reference, so both must live as long as requests are served.
DemoServer::DemoServer(std::string dataRoot, MapSetWriter& writer, LauncherReply launcher)
    : m_dataRoot(std::move(dataRoot)), m_writer(writer), m_launcher(std::move(launcher))
{
    // Like a real file host, wait a while for a slow reader (a paused download) before giving up.
    m_server.set_write_timeout(60, 0);
    // A stalled reply holds its thread until it gives up, and a kept-alive connection holds one
    // too: enough threads that a run with many stalls never leaves a request waiting for one.
    m_server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // Like nginx: many requests on one connection, each reply sent without waiting for the
    // client's acknowledgement of the last, so thousands of small files cost the network's time.
    m_server.set_keep_alive_max_count(1000);
    m_server.set_tcp_nodelay(true);
    AddServiceRoutes();
    AddControlRoutes();
}

// Must succeed before BaseUrl or Run is used: it stores the port that BaseUrl builds on, which for
// port 0 is known only after the system has picked one.
bool DemoServer::Bind(int port)
{
    if (port == 0) {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        return m_port > 0;
    }
    m_port = port;
    return m_server.bind_to_port("127.0.0.1", port);
}

std::string DemoServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

bool DemoServer::Run()
{
    return m_server.listen_after_bind();
}

void DemoServer::Serve(const std::string& pattern, FaultHandler handler)
{
    m_server.Get(pattern, [this, handler](const httplib::Request& req, httplib::Response& res) {
        {
            // Logged before the latency and the fault, so requests that are answered with an error
            // are listed too. The inner block releases the lock before the sleep; otherwise one
            // delayed request would hold up all the others.
            const std::lock_guard lock(m_mutex);
            m_requests.push_back(req.target + "\t" + req.get_header_value("Range") + "\t"
                                 + req.get_header_value("User-Agent"));
        }
        if (m_latency.count() > 0)
            std::this_thread::sleep_for(m_latency);
        // Taken once per request and handed on, since a fault can be used up. Status and redirect
        // faults replace the handler; the others reach it, and only ServeFile acts on them.
        const std::optional<Fault> fault = m_faults.Take(req.path);
        if (fault && fault->kind == Fault::Kind::Status)
            ErrorPage(req, res, fault->status);
        else if (fault && fault->kind == Fault::Kind::Redirect)
            Redirect(req, res, fault->status >= 300 && fault->status < 400 ? fault->status : 302);
        else
            handler(req, res, fault);
    });
}

void DemoServer::AddServiceRoutes()
{
    Serve("/VerLauncher.do", [this](const auto&, auto& res, const auto&) { ReplyLauncher(res); });
    Serve("/ReqVinInfo.do", [this](const auto& req, auto& res, const auto&) { ReplyVehicle(req, res); });
    Serve("/DownInfo.do", [this](const auto& req, auto& res, const auto&) {
        const size_t query = req.target.find('?');
        {
            const std::lock_guard lock(m_mutex);
            // Keeps the query as it was sent, still percent-encoded, so tests can check the
            // client's encoding. A request without a query adds an empty line, which keeps the
            // number of reports right.
            m_reports.push_back(query == std::string::npos ? std::string() : req.target.substr(query + 1));
        }
        Json::Value result;
        result["res"] = "Y";
        ReplyJson(res, result);
    });
    Serve("/BannerView.do", [](const auto&, auto& res, const auto&) { res.set_content(demo::BannerPage(), kHtml); });
    Serve("/NoticeView.do", [](const auto&, auto& res, const auto&) { res.set_content(demo::NoticePage(), kHtml); });
    Serve(std::string(demo::kFilesPath) + "/(.+)",
          [this](const auto& req, auto& res, const auto& fault) { ServeFile(req, res, fault); });
}

void DemoServer::AddControlRoutes()
{
    m_server.Post("/_demo/fault", [this](const auto& req, auto& res) { SetFault(req, res); });
    m_server.Post("/_demo/faults/clear", [this](const auto&, auto& res) {
        m_faults.Clear();
        res.set_content("ok\n", "text/plain");
    });
    m_server.Post("/_demo/launcher", [this](const auto& req, auto& res) { SetLauncher(req, res); });
    const auto lines = [this](const std::vector<std::string>& list) {
        std::string text;
        // The list is passed by reference and first read after this lock, so the text is a
        // consistent snapshot even while other requests are appending.
        const std::lock_guard lock(m_mutex);
        for (const auto& line : list)
            text += line + "\n";
        return text;
    };
    m_server.Get("/_demo/reports",
                 [this, lines](const auto&, auto& res) { res.set_content(lines(m_reports), "text/plain"); });
    m_server.Get("/_demo/requests",
                 [this, lines](const auto&, auto& res) { res.set_content(lines(m_requests), "text/plain"); });
    m_server.Get("/_demo/stats", [this](const auto&, auto& res) {
        res.set_content("sent " + std::to_string(m_fileBytesSent.load()) + "\nfaults " + std::to_string(m_faults.Applied())
                            + "\n",
                        "text/plain");
    });
}

void DemoServer::ReplyLauncher(httplib::Response& res)
{
    // Held through the whole reply, so it can't mix an old version with a new force flag while
    // SetLauncher runs.
    const std::lock_guard lock(m_mutex);
    Json::Value result;
    result["res"] = m_launcher.res;
    // With "N" the reply has no field but res; every other value gets the full set.
    if (m_launcher.res != "N") {
        result["host"] = BaseUrl() + std::string(demo::kFilesPath);
        result["src"] = std::string(demo::kInstallerSrc);
        result["file_name"] = m_writer.InstallerName();
        result["ver"] = m_launcher.ver;
        result["date"] = "2024-05-20";
        result["force"] = m_launcher.force;
    }
    ReplyJson(res, result);
}

void DemoServer::ReplyVehicle(const httplib::Request& req, httplib::Response& res)
{
    const std::string vin = req.get_param_value("txtVINID");
    Json::Value result;
    // Stays "N" when nothing matches, which covers a missing txtVINID as well, since that reads as
    // an empty string. A123456 gets fsc "Y" and a fscdir, B765432 gets fsc "N" and no fscdir.
    result["res"] = "N";
    for (const auto& vehicle : demo::kVehicles) {
        if (vehicle.vin != vin)
            continue;
        result["res"] = "Y";
        result["car"] = std::string(vehicle.car);
        result["ver"] = std::string(demo::kMapVer);
        result["date"] = std::string(vehicle.date);
        result["host"] = BaseUrl() + std::string(demo::kFilesPath);
        result["src"] = std::string(demo::kMapSrc);
        result["fsc"] = vehicle.hasArchive ? "Y" : "N";
        if (vehicle.hasArchive)
            result["fscdir"] = std::string(demo::kArchiveDir);
    }
    ReplyJson(res, result);
}

void DemoServer::ServeFile(const httplib::Request& req, httplib::Response& res, const std::optional<Fault>& fault)
{
    // Taken from the path after httplib has percent-decoded it, so the check below sees real
    // slashes and dots and not their escapes.
    const std::string relative = req.matches[1];
    const std::string path = m_dataRoot + std::string(demo::kFilesPath) + "/" + relative;
    struct stat st {};
    auto body = std::make_shared<FileBody>();
    // The order counts: the name is checked before the disk is touched, and folders are turned
    // away before open. Each failure gives the same 404.
    if (!IsPlainRelative(relative) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
        || (body->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
        ErrorPage(req, res, 404);
        return;
    }
    body->size = static_cast<uint64_t>(st.st_size);
    body->fault = fault;
    // Cuts the size before ranges are worked out, so the headers agree with the shortened body and
    // the client sees a complete but smaller file.
    if (body->Stops(Fault::Kind::Short))
        body->size = std::min(body->size, fault->bytes);
    body->sentByServer = &m_fileBytesSent;
    body->pace = m_pace;

    // Ranges are answered here, the way nginx answers them: one range gives 206, a range that
    // starts past the end 416, an empty file or several ranges the whole file.
    uint64_t first = 0;
    // Wraps round to the largest value for an empty file, but is not used then: ranged is false
    // and the empty reply returns before the length is computed.
    uint64_t last = body->size - 1;
    const bool ranged = req.ranges.size() == 1 && body->size > 0 && !body->Stops(Fault::Kind::IgnoreRange)
                        && !body->Stops(Fault::Kind::Chunked);
    if (ranged) {
        const auto [from, to] = req.ranges.front();
        // httplib stores a missing start or end as -1. For 1000 bytes, "bytes=-300" arrives as
        // (-1, 300) and gives 700-999; asking for the last 5000 gives the whole file, because the
        // min keeps first from going below 0.
        if (from < 0) {
            first = body->size - std::min<uint64_t>(body->size, static_cast<uint64_t>(to));
        } else {
            first = static_cast<uint64_t>(from);
            // An open end keeps last at the final byte, and an end past the file is pulled back to
            // it: with 1000 bytes, both "900-" and "900-4999" send 900-999.
            if (to >= 0)
                last = std::min(last, static_cast<uint64_t>(to));
        }
        if (first >= body->size || first > last) {
            ErrorPage(req, res, 416);
            res.set_header("Content-Range", "bytes */" + std::to_string(body->size));
            return;
        }
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/"
                                            + std::to_string(body->size));
    }
    // Has to come after the range was read above and before the body is set, or httplib would
    // apply the same range a second time to the part already chosen.
    IgnoreRange(req);
    if (body->size == 0) {
        res.set_content("", ContentType(relative));
        return;
    }
    if (body->Stops(Fault::Kind::Chunked)) {
        // No length is announced here, so done() is what tells the client that the body is
        // complete. This branch always starts at byte 0, as ranged is false for this fault.
        res.set_chunked_content_provider(ContentType(relative), [body](size_t offset, httplib::DataSink& sink) {
            if (offset < body->size)
                return body->Provide(offset, static_cast<size_t>(body->size - offset), sink);
            sink.done();
            return true;
        });
        return;
    }
    res.set_header("Accept-Ranges", "bytes");
    // httplib counts offsets from the start of the reply, hence first is added. For 900-999 the
    // length is 100 and offset 0 reads file byte 900.
    res.set_content_provider(static_cast<size_t>(last - first + 1), ContentType(relative),
                             [body, first](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return body->Provide(first + offset, length, sink);
                             });
}

void DemoServer::SetFault(const httplib::Request& req, httplib::Response& res)
{
    const auto kind = Fault::KindNamed(req.get_param_value("kind"));
    const std::string path = req.get_param_value("path");
    if (!kind || path.empty() || path[0] != '/') {
        res.status = 400;
        res.set_content("want path=/... and kind=status|drop|stall|wrong-bytes|ignore-range|chunked|redirect|short\n", "text/plain");
        return;
    }
    Fault fault;
    fault.kind = *kind;
    // Numbers that are left out read as 0; for a redirect, Serve then uses 302.
    fault.status = std::atoi(req.get_param_value("status").c_str());
    fault.bytes = std::strtoull(req.get_param_value("bytes").c_str(), nullptr, 10);
    fault.times = static_cast<uint32_t>(std::strtoul(req.get_param_value("times").c_str(), nullptr, 10));
    m_faults.Set(path, fault);
    res.set_content("ok\n", "text/plain");
}

void DemoServer::SetLauncher(const httplib::Request& req, httplib::Response& res)
{
    const std::lock_guard lock(m_mutex);
    // Works on a copy, so parameters left out keep their present value and a refused request
    // leaves the current reply as it was.
    LauncherReply launcher = m_launcher;
    if (req.has_param("ver"))
        launcher.ver = req.get_param_value("ver");
    if (req.has_param("force"))
        launcher.force = req.get_param_value("force");
    if (req.has_param("res"))
        launcher.res = req.get_param_value("res");
    // The label is checked first because it becomes a folder name. The installer is written before
    // the new version is announced, so a client is not sent to a file that isn't there yet.
    if (!IsSafeVersion(launcher.ver) || !m_writer.WriteInstaller(launcher.ver)) {
        res.status = 400;
        res.set_content("bad version or installer not written: " + m_writer.Error() + "\n", "text/plain");
        return;
    }
    m_launcher = launcher;
    res.set_content("ok\n", "text/plain");
}
