// Sends the download page's notification for a full stick to the desktop's own notification
// service and stays for the given seconds, so that the screen can be captured meanwhile. Run it
// where a notification daemon serves the session bus, for example dunst on Xvfb:
//   build/tests/wizard/notification_shot 5
#include "Destination.h"
#include "DesktopIntegration.h"
#include "DownloadAttention.h"

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <iostream>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: notification_shot SECONDS\n";
        return 2;
    }
    platform::IntegrateWithDesktop();
    QWidget mainWindow; // never shown, so the owner counts as looking elsewhere
    DownloadAttention attention(&mainWindow);
    attention.Progress(0.37, false);
    attention.Hold(LocalFailureStatus(LocalFailure::NoRoom));
    QTest::qWait(std::atoi(argv[1]) * 1000);
    return 0;
}
