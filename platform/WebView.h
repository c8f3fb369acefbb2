#pragma once

#include <QWebEngineView>

#include <string>

// An embedded web page (the banner and the notice of the main window).
class WebView final : public QWebEngineView {
    Q_OBJECT

public:
    explicit WebView(QWidget* parent);

    // Loads url, given as the program's UTF-8 text.
    void Navigate2(const std::string& url);

    // Hides or shows the page's own scroll bars.
    void ShowScrollBars(bool shown);
};

namespace platform {

// Sets what the embedded browser needs before the QApplication exists: a shared OpenGL context
// and, only when the program runs as root (where Chromium refuses its sandbox), the no-sandbox
// switch.
void PrepareWebEngine();

// Starts the embedded browser's engine now, on the calling (GUI) thread. The engine sets
// environment variables as it starts, and getenv on other threads (fontconfig, FreeType) is not
// safe against that: start it before any thread draws text.
void StartWebEngine();

}  // namespace platform
