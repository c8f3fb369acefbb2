#pragma once

#include "CSkyrailApp.h"
#include "DesktopOpener.h"

#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

// The start-up sequence as tests run it: reaching the main window is counted, not shown.
class RecordingApp final : public CSkyrailApp {
public:
    int mainWindowRuns = 0;

protected:
    void RunMainWindow() override { ++mainWindowRuns; }
};

// Takes the place of the desktop's opener for its own lifetime and records each path handed to
// it, with the size the file had at that moment.
class RecordingOpener final : public PathOpener {
public:
    struct Opened {
        std::string path;
        uint64_t size;
    };

    RecordingOpener() { DesktopOpener::SetOpener(this); }
    ~RecordingOpener() override { DesktopOpener::SetOpener(nullptr); }

    void Open(const std::string& path) override;
    const std::vector<Opened>& Paths() const { return m_opened; }

private:
    std::vector<Opened> m_opened;
};

// A modal window still open after a minute fails the test and is closed, so that a dialog that
// never ends cannot hold the test until the suite's time-out.
class ModalWatchdog final {
public:
    ModalWatchdog();

private:
    QTimer m_timer;
};

// The QApplication that windows need, made once per test process.
void EnsureApplication();
