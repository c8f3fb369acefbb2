#include "CSkyrailApp.h"
#include "WebView.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    platform::PrepareWebEngine();
    QApplication application(argc, argv);
    // The desktop matches the window to its .desktop entry and icon by this name.
    QApplication::setApplicationName(QStringLiteral("tovek-map-update"));
    QApplication::setDesktopFileName(QStringLiteral("kr.co.tovek.MapUpdate"));
    CSkyrailApp app;
    app.InitInstance();
    return 0;
}
