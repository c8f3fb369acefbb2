// The windows load every bitmap by number and show it at its file's own size, so a missing,
// misnamed or mis-sized file, or one using what QtSvg silently skips, is a broken window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QStringList>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <string>
#include <utility>
#include <vector>

namespace {

const QString kResources = QStringLiteral(TOVEK_RESOURCES_DIR);

// Every bitmap number the windows show, with its size in pixels.
const struct {
    int number;
    int width;
    int height;
} kBitmaps[] = {
    // window frame: title strips and the close button
    {148, 800, 35}, {187, 800, 35}, {149, 25, 25}, {150, 25, 25}, {151, 25, 25},
    // page backgrounds
    {152, 800, 330}, {153, 800, 330}, {154, 800, 330}, {155, 800, 330}, {156, 800, 330},
    // wide buttons: OK, Next, Skip, Download, Exit
    {139, 200, 41}, {140, 200, 41}, {141, 200, 41}, {145, 200, 41}, {146, 200, 41}, {147, 200, 41},
    {180, 200, 41}, {181, 200, 41}, {182, 200, 41}, {177, 200, 41}, {178, 200, 41}, {179, 200, 41},
    {173, 200, 41}, {174, 200, 41}, {175, 200, 41}, {176, 200, 41},
    // small buttons: format, browse
    {142, 85, 35}, {143, 85, 35}, {144, 85, 35}, {157, 85, 35}, {158, 85, 35}, {159, 85, 35},
    // reset, check box, pause and resume, the done picture
    {166, 35, 49}, {167, 35, 49}, {168, 35, 49}, {160, 15, 15}, {161, 15, 15},
    {162, 20, 20}, {163, 20, 20}, {164, 20, 20}, {165, 20, 20}, {183, 341, 20}, {184, 341, 20},
};

QString BitmapPath(int number)
{
    return kResources + QString("/art/%1.svg").arg(number);
}

QString IconPath()
{
    return kResources + "/icons/tovek-map-update.svg";
}

// Collects what QtSvg reports while reading or drawing, such as a gradient it cannot resolve.
class SvgWarnings final {
public:
    SvgWarnings() { s_previous = qInstallMessageHandler(&Record); }
    ~SvgWarnings() { qInstallMessageHandler(s_previous); }
    SvgWarnings(const SvgWarnings&) = delete;
    SvgWarnings& operator=(const SvgWarnings&) = delete;

    QStringList Take() { return std::exchange(s_messages, {}); }

private:
    static void Record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg && QByteArray(context.category).startsWith("qt.svg"))
            s_messages << message;
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_messages;
};

// What a file uses beyond the shapes, gradients and plain texts that QtSvg's Tiny profile draws:
// filters, masks, clip paths and stylesheets are skipped without a word, and a text in another
// family falls back to whatever font the desktop has.
std::vector<std::string> UnsupportedParts(const QString& path)
{
    static const QSet<QString> kElements = {
        "svg", "defs", "g", "linearGradient", "radialGradient", "stop", "path", "rect",
        "circle", "ellipse", "line", "polyline", "polygon", "text", "tspan",
    };
    static const QStringList kAttributes = {"filter", "mask", "clip-path", "class", "style", "href"};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {"cannot be read"};
    std::vector<std::string> found;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (!kElements.contains(name))
            found.push_back("element " + name.toStdString());
        for (const QXmlStreamAttribute& attribute : xml.attributes()) {
            if (kAttributes.contains(attribute.name().toString()))
                found.push_back(name.toStdString() + " with " + attribute.name().toString().toStdString());
        }
        if (name == "text" && xml.attributes().value("font-family") != QLatin1String("NanumGothic"))
            found.push_back("text in " + xml.attributes().value("font-family").toString().toStdString());
    }
    if (xml.hasError())
        found.push_back("XML error: " + xml.errorString().toStdString());
    return found;
}

// Everything wrong with a drawing that should show at width x height pixels. It is drawn at twice
// that size, as on a HiDPI screen, so that QtSvg reports what it cannot draw.
std::vector<std::string> Problems(const QString& path, int width, int height)
{
    if (!QFile::exists(path))
        return {"missing"};
    SvgWarnings warnings;
    QSvgRenderer renderer(path);
    std::vector<std::string> problems;
    if (renderer.isValid()) {
        const QSize size = renderer.defaultSize();
        if (size != QSize(width, height))
            problems.push_back(QString("size %1 x %2").arg(size.width()).arg(size.height()).toStdString());
        // A view box other than the pixel size would scale the drawing and blur its 1-px lines.
        const QRectF box = renderer.viewBoxF();
        if (box != QRectF(0, 0, width, height))
            problems.push_back(
                QString("view box %1 %2 %3 %4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()).toStdString());
        QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
    } else {
        problems.push_back("not a drawing QtSvg reads");
    }
    for (const QString& message : warnings.Take())
        problems.push_back("QtSvg: " + message.toStdString());
    for (std::string& part : UnsupportedParts(path))
        problems.push_back(std::move(part));
    return problems;
}

class ArtworkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "art_tests";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
    }
};

TEST_F(ArtworkTest, EveryBitmapIsPresentAtItsSizeAndDrawsCleanly)
{
    for (const auto& bitmap : kBitmaps) {
        SCOPED_TRACE(bitmap.number);
        EXPECT_EQ(Problems(BitmapPath(bitmap.number), bitmap.width, bitmap.height), std::vector<std::string>());
    }
}

TEST_F(ArtworkTest, TheFolderHoldsNoBitmapTheWindowsDoNotKnow)
{
    QSet<QString> known;
    for (const auto& bitmap : kBitmaps)
        known << QString("%1.svg").arg(bitmap.number);
    const QStringList files = QDir(kResources + "/art").entryList(QDir::Files | QDir::Hidden);
    for (const QString& file : files)
        EXPECT_TRUE(known.contains(file)) << file.toStdString();
}

TEST_F(ArtworkTest, TheIconIsASquareScalableDrawing)
{
    EXPECT_EQ(Problems(IconPath(), 256, 256), std::vector<std::string>());
}

}  // namespace
