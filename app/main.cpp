#include "CSkyrailApp.h"
#include "DesktopIntegration.h"
#include "WebView.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    platform::PrepareWebEngine();
    QApplication application(argc, argv);
    platform::IntegrateWithDesktop();
    CSkyrailApp app;
    app.InitInstance();
    return 0;
}
