// The time from a process's start to its window painted: the program (the whole start-up
// sequence up to page 1 of the wizard, with its banner and notice views) against a bare Qt window
// of the same size holding one web view where the banner stands, loading the same banner page,
// both against the demo map service, alternating over several rounds. Prints the medians and
// their ratio (program / bare).
//
//   startup_bench [--rounds N]
//
// Each round starts this same executable again as a child ("--child program URL" or
// "--child bare URL"), which writes one line to its standard output when its window is first
// painted; the parent times from the spawn to that line.

#include "CSkyrailApp.h"
#include "DemoService.h"
#include "ServiceRequests.h"
#include "TempDir.h"
#include "WebView.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Says "painted" once an 800 x 500 window has drawn itself for the first time (the update that
// paints its backing store has run), then ends the process: what happens after the first picture
// is not measured. The same rule serves both windows.
class FirstPaint final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::UpdateRequest && widget && widget->isWindow() && widget->size() == QSize(800, 500))
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    std::fputs("painted\n", stdout);
                    std::fflush(stdout);
                    std::_Exit(0);
                },
                Qt::QueuedConnection);
        return false;
    }
};

int RunChild(const std::string& kind, const std::string& url, int argc, char** argv)
{
    platform::PrepareWebEngine();
    QApplication application(argc, argv);
    if (kind == "bare") {
        FirstPaint painted;
        application.installEventFilter(&painted);
        QWidget window;
        window.setFixedSize(800, 500);
        WebView view(&window);
        view.setGeometry(0, 35, 800, 100);
        view.Navigate2(ServiceRequests::BannerPage(url));
        window.show();
        return application.exec();
    }
    FirstPaint painted;
    application.installEventFilter(&painted);
    CSkyrailApp app;
    app.InitInstance();
    return 1;
}

// Seconds from the spawn to the child's first picture; < 0 when it never came.
double TimeChild(const std::string& self, const std::string& kind, const std::string& url)
{
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {self.c_str(), "--child", kind.c_str(), url.c_str(), nullptr};
    pid_t pid = -1;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    double seconds = -1;
    char line[16] = {};
    pollfd fd {out[0], POLLIN, 0};
    if (spawned == 0 && ::poll(&fd, 1, 60000) == 1 && ::read(out[0], line, sizeof line - 1) > 0
        && std::string(line) == "painted\n")
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(out[0]);
    if (spawned == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--child")
        return RunChild(argv[2], argv[3], argc, argv);

    int rounds = 9;
    if (argc == 3 && std::string(argv[1]) == "--rounds")
        rounds = std::max(1, std::atoi(argv[2]));

    DemoService demo;
    if (!demo.Running()) {
        std::fprintf(stderr, "startup_bench: the demo service did not start: %s\n", demo.StartupLog().c_str());
        return 1;
    }
    // The program's home for the run: its own data folder and the demo as its production service,
    // so no test-mode notice waits for a click.
    TestHome home;
    ScopedEnv service("TOVEK_PRODUCTION_URL", demo.BaseUrl());
    std::optional<ScopedEnv> offscreen;
    if (!std::getenv("DISPLAY"))
        offscreen.emplace("QT_QPA_PLATFORM", "offscreen");

    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    std::vector<double> program;
    std::vector<double> bare;
    for (int round = 0; round < rounds; ++round) {
        program.push_back(TimeChild(self, "program", demo.BaseUrl()));
        bare.push_back(TimeChild(self, "bare", demo.BaseUrl()));
        if (program.back() < 0 || bare.back() < 0) {
            std::fprintf(stderr, "startup_bench: round %d: a window was never painted\n", round + 1);
            return 1;
        }
    }
    const double ours = Median(program);
    const double peer = Median(bare);
    std::printf("start to first picture, median of %d rounds\n", rounds);
    std::printf("  program (page 1 of the wizard): %.3f s\n", ours);
    std::printf("  bare window with one web view:  %.3f s\n", peer);
    std::printf("  ratio program / bare:           %.3f (goal: at most 1.3)\n", ours / peer);
    return 0;
}
