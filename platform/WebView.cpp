#include "WebView.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <unistd.h>

WebView::WebView(QWidget* parent) : QWebEngineView(parent)
{
    // The pages are the service's own announcements; they need no context menu of their own.
    setContextMenuPolicy(Qt::NoContextMenu);
}

void WebView::Navigate2(const std::string& url)
{
    load(QUrl(QString::fromStdString(url)));
}

void WebView::ShowScrollBars(bool shown)
{
    settings()->setAttribute(QWebEngineSettings::ShowScrollBars, shown);
}

namespace platform {

void PrepareWebEngine()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() != 0)
        return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--no-sandbox")) {
        flags += flags.isEmpty() ? "--no-sandbox" : " --no-sandbox";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
}

void StartWebEngine()
{
    // The default profile, which the views use, brings the engine up with it.
    QWebEngineProfile::defaultProfile();
}

}  // namespace platform
