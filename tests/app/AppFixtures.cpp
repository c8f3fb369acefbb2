/*
 * Gives the window tests one QApplication per process, a time limit on modal windows and a record
 * of opened files.
 */
#include "AppFixtures.h"

#include "DesktopIntegration.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <filesystem>

void RecordingOpener::Open(const std::string& path)
{
    std::error_code error;
    // The error_code overload does not throw, so a missing file is recorded with size 0.
    const auto size = std::filesystem::file_size(path, error);
    m_opened.push_back({path, error ? 0 : size});
}

ModalWatchdog::ModalWatchdog()
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [] {
        ADD_FAILURE() << "a modal window was still open after a minute";
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    m_timer.start(60000);
}

void EnsureApplication()
{
    // QApplication refers to argc and argv for its whole life, so they must outlive this call.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance())
        return;
    new QApplication(argc, argv);
    platform::IntegrateWithDesktop();
}
