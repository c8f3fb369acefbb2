// The demo map service: serves the service queries and a generated map set on 127.0.0.1, for
// trying the program out and for the tests. Prints its base URL on stdout once it listens.

#include "DemoCatalog.h"
#include "DemoServer.h"
#include "MapSetWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns the command line into an Options, has a MapSetWriter put the files on disk, then runs a
// DemoServer over the same folder. The order matters: the files are written before the port is
// taken, and the port is bound before the URL is printed, so the printed line names the real port
// even when any free one was asked for. A step that fails ends the process with text on stderr and
// exit code 2 for bad arguments, 1 for files or port.
constexpr const char* kUsage =
    "usage: tovek-demo-service --data DIR [--port N] [--large-size BYTES]\n"
    "                          [--extra-files N --extra-size BYTES]\n"
    "                          [--launcher-ver VER] [--launcher-force Y|N] [--installer FILE]\n"
    "                          [--pace BYTES] [--latency MS]\n"
    "  --data DIR          folder for the generated file host (DIR/files); any web server with\n"
    "                      DIR as its root serves the same URLs, e.g. nginx: root DIR;\n"
    "  --port N            port on 127.0.0.1 (default 18080; 0 = any free port)\n"
    "  --large-size BYTES  size of the map set's large file (default 314572800)\n"
    "  --extra-files N     N more files of --extra-size BYTES each under DATA/ (default 0)\n"
    "  --launcher-ver VER  program version that /VerLauncher.do announces (default 2.0.0.1)\n"
    "  --launcher-force    Y when that update is mandatory (default N)\n"
    "  --installer FILE    the installer that version offers (default: a small text file)\n"
    "  --pace BYTES        send file-host replies at most this many bytes a second (default: no limit)\n"
    "  --latency MS        hold the first byte of every reply this long, as a distant server does\n"
    "Control (for tests): POST /_demo/fault path=&kind=status|drop|stall|wrong-bytes|ignore-range|chunked|redirect|short\n"
    "  [&status=][&bytes=][&times=], POST /_demo/faults/clear, POST /_demo/launcher ver=&force=&res=,\n"
    "  GET /_demo/reports (completion reports), GET /_demo/requests (every request),\n"
    "  GET /_demo/stats (file body bytes sent, faults applied).\n";

// The defaults repeat the figures in kUsage, so change both together. Only data has no usable
// default, which Parse checks at its end.
struct Options {
    std::string data;
    int port = 18080;
    // 300 x 1048576 = 314572800, the figure kUsage gives.
    uint64_t largeSize = 300ull << 20;
    MapSetWriter::Extra extra;
    // In the order res, ver, force: an update is on offer, at the catalog's version, and not
    // mandatory.
    DemoServer::LauncherReply launcher {"Y", std::string(demo::kDefaultLauncherVer), "N"};
    std::string installer;
    uint64_t pace = 0;
    uint32_t latencyMs = 0;
};

// Reads strict pairs of flag and value; when a flag is repeated, the last one wins. On false the
// options may be half filled and must not be used.
bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Checked before the flag is even looked at, so argv[++i] below stays within the
        // arguments. A lone --help also ends here and so brings up the usage text.
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (flag == "--data")
            options.data = value;
        else if (flag == "--port")
            options.port = std::atoi(value);
        else if (flag == "--large-size")
            options.largeSize = std::strtoull(value, nullptr, 10);
        else if (flag == "--extra-files")
            options.extra.files = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (flag == "--extra-size")
            options.extra.size = std::strtoull(value, nullptr, 10);
        else if (flag == "--launcher-ver")
            options.launcher.ver = value;
        else if (flag == "--launcher-force")
            options.launcher.force = value;
        else if (flag == "--installer")
            options.installer = value;
        else if (flag == "--pace")
            options.pace = std::strtoull(value, nullptr, 10);
        else if (flag == "--latency")
            options.latencyMs = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else
            return false;
    }
    return !options.data.empty() && options.port >= 0 && options.port <= 65535;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Declared before the server, which keeps a reference to it: locals are destroyed in reverse
    // order, so the writer outlives its user.
    MapSetWriter writer(options.data, options.largeSize, options.extra);
    if (!options.installer.empty())
        writer.UseInstaller(options.installer);
    if (!writer.Prepare() || !writer.WriteInstaller(options.launcher.ver)) {
        std::fprintf(stderr, "tovek-demo-service: %s\n", writer.Error().c_str());
        return 1;
    }
    DemoServer server(options.data, writer, options.launcher);
    // Pace and latency are plain members that request threads read without a lock, so set them
    // before Run.
    server.SetPace(options.pace);
    server.SetLatency(std::chrono::milliseconds(options.latencyMs));
    if (!server.Bind(options.port)) {
        std::fprintf(stderr, "tovek-demo-service: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    std::printf("%s\n", server.BaseUrl().c_str());
    // Run blocks, and stdout is fully buffered when it is a pipe; without the flush a test waiting
    // for the URL would wait for ever.
    std::fflush(stdout);
    return server.Run() ? 0 : 1;
}
