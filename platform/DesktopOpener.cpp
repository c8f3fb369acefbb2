/*
 * Forwards each path to the current opener, which is Qt's until SetOpener() puts another in its
 * place.
 */
#include "DesktopOpener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace {

class QtPathOpener final : public PathOpener {
public:
    void Open(const std::string& path) override
    {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
};

QtPathOpener g_qtOpener;
PathOpener* g_opener = &g_qtOpener;

}  // namespace

void DesktopOpener::Open(const std::string& path)
{
    g_opener->Open(path);
}

void DesktopOpener::SetOpener(PathOpener* opener)
{
    // Only the pointer is kept, so a replacement must live until it is taken out again.
    g_opener = opener ? opener : &g_qtOpener;
}
