#include "Artwork.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

namespace {

QString ResourcePath(int number)
{
    return QStringLiteral(":/art/%1.svg").arg(number);
}

qreal ScreenRatio()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

}  // namespace

namespace Artwork {

QSize BitmapSize(int number)
{
    const QSvgRenderer renderer(ResourcePath(number));
    return renderer.isValid() ? renderer.defaultSize() : QSize();
}

QPixmap Bitmap(int number)
{
    // Rendering is cheap but pages ask for the same pictures again on every reset.
    static QHash<int, QPixmap> cache;
    const qreal ratio = ScreenRatio();
    if (const auto found = cache.constFind(number); found != cache.cend() && found->devicePixelRatio() == ratio)
        return *found;

    QSvgRenderer renderer(ResourcePath(number));
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(renderer.defaultSize() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(renderer.defaultSize())));
    painter.end();
    cache.insert(number, pixmap);
    return pixmap;
}

}  // namespace Artwork
