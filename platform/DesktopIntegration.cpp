#include "DesktopIntegration.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace platform {

bool IntegrateWithDesktop()
{
    QApplication::setApplicationName(QStringLiteral("tovek-map-update"));
    QApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    // The installed theme icon is the one the .desktop entry names; the built-in copy stands in
    // where the program runs uninstalled.
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(kApplicationId),
                                                 QIcon(QStringLiteral(":/icons/tovek-map-update.svg"))));

    // Loaded once for the life of the application; a second call finds it there already.
    static QTranslator* korean = nullptr;
    if (korean)
        return true;
    auto translator = std::make_unique<QTranslator>(qApp);
    if (!translator->load(QStringLiteral("qtbase_ko"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QApplication::installTranslator(translator.get());
    korean = translator.release();
    return true;
}

}  // namespace platform
