#include "Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>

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

// Drawing into an image works on any thread; a null image when there is no such picture.
QImage Render(int number, qreal ratio)
{
    QSvgRenderer renderer(ResourcePath(number));
    if (!renderer.isValid())
        return {};
    QImage image(renderer.defaultSize() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(renderer.defaultSize())));
    return image;
}

// Pictures drawn so far, and those being drawn on the worker threads. GUI thread only.
struct Cache {
    qreal ratio = 0;
    QHash<int, QPixmap> drawn;
    QHash<int, QFuture<QImage>> drawing;
};

Cache& TheCache()
{
    static Cache cache;
    // A screen of another density needs every picture drawn again.
    if (const qreal ratio = ScreenRatio(); cache.ratio != ratio) {
        cache.drawn.clear();
        cache.drawing.clear();
        cache.ratio = ratio;
    }
    return cache;
}

}  // namespace

namespace Artwork {

QSize BitmapSize(int number)
{
    // Reading a picture's size is cheap next to drawing it, and widgets ask for it to lay out
    // pages long before they show them.
    static QHash<int, QSize> sizes;
    if (const auto found = sizes.constFind(number); found != sizes.cend())
        return *found;
    const QSvgRenderer renderer(ResourcePath(number));
    const QSize size = renderer.isValid() ? renderer.defaultSize() : QSize();
    sizes.insert(number, size);
    return size;
}

void Prepare(const std::vector<int>& numbers)
{
    Cache& cache = TheCache();
    for (const int number : numbers) {
        if (!cache.drawn.contains(number) && !cache.drawing.contains(number))
            cache.drawing.insert(number, QtConcurrent::run(Render, number, cache.ratio));
    }
}

void PrepareAll()
{
    std::vector<int> numbers;
    for (const QString& name : QDir(QStringLiteral(":/art")).entryList({QStringLiteral("*.svg")}))
        numbers.push_back(name.section(u'.', 0, 0).toInt());
    Prepare(numbers);
}

QPixmap Bitmap(int number)
{
    Cache& cache = TheCache();
    if (const auto found = cache.drawn.constFind(number); found != cache.drawn.cend())
        return *found;
    const QImage image = cache.drawing.contains(number) ? cache.drawing.take(number).result()
                                                         : Render(number, cache.ratio);
    if (image.isNull())
        return {};
    const QPixmap pixmap = QPixmap::fromImage(image);
    cache.drawn.insert(number, pixmap);
    return pixmap;
}

}  // namespace Artwork
