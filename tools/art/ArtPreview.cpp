// Renders the wizard's artwork to PNG files and composes a mock of each page: the bitmaps at their
// control positions, with sample texts where the windows write their own. It lets the artwork be
// judged in place, at 1x and 2x, without the program or a display.
//
//   tovek-art-preview OUT_DIR [ART_DIR]     (run with QT_QPA_PLATFORM=offscreen)
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <utility>

namespace {

const QColor kText(0x33, 0x33, 0x33);
const QColor kAccent(33, 106, 208);
const QColor kFrame(0xA7, 0xB1, 0xBE);

// The windows' font heights were cell heights of a narrower face. Taken as NanumGothic pixel sizes
// these three overflow their labels (the notice needs 531 of its 500 px, "37.5" 85 of 60, "%" 26
// of 15), so the mock uses the largest sizes that fit.
constexpr int kNoticePixels = 14;
constexpr int kPercentPixels = 28;
constexpr int kSignPixels = 16;

QFont Font(int pixels, bool bold)
{
    QFont font("NanumGothic");
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// One picture drawn at a scale: bitmaps by number, and stand-ins for the controls the windows own.
class Canvas final {
public:
    Canvas(QString artDir, QSize size, qreal scale)
        : m_artDir(std::move(artDir)), m_image(size * scale, QImage::Format_ARGB32_Premultiplied)
    {
        m_image.fill(Qt::white);
        m_painter.begin(&m_image);
        m_painter.setRenderHint(QPainter::Antialiasing);
        m_painter.setRenderHint(QPainter::TextAntialiasing);
        m_painter.scale(scale, scale);
    }

    // Page controls are given in page coordinates; the page sits below the title strip and banner.
    void AtPage() { m_painter.translate(0, 135); }

    void Bitmap(int number, int x, int y)
    {
        QSvgRenderer renderer(m_artDir + QString("/%1.svg").arg(number));
        if (!renderer.isValid())
            std::fprintf(stderr, "art-preview: bitmap %d cannot be read\n", number);
        renderer.render(&m_painter, QRectF(QPointF(x, y), renderer.defaultSize()));
    }

    // Clipped to its box, as a label shows it, so a text too large for its label shows up here.
    void Text(QRect box, const QString& text, int pixels, bool bold = false, QColor colour = kText,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
    {
        m_painter.setFont(Font(pixels, bold));
        m_painter.setPen(colour);
        m_painter.drawText(box, int(align), text);
    }

    void Placeholder(QRect box, QColor fill, const QString& label)
    {
        m_painter.fillRect(box, fill);
        Text(box, label, 12, false, QColor(0x77, 0x77, 0x77), Qt::AlignCenter);
    }

    void Edit(QRect box, const QString& text, Qt::Alignment align)
    {
        m_painter.setPen(kFrame);
        m_painter.setBrush(Qt::white);
        m_painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
        Text(box.adjusted(8, 0, -8, 0), text, 15, false, kText, align | Qt::AlignVCenter);
    }

    void Combo(QRect box, const QString& text)
    {
        Edit(box, text, Qt::AlignLeft);
        const QPointF tip(box.right() - 13, box.center().y() + 3);
        m_painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.5));
        m_painter.drawPolyline(QPolygonF{tip + QPointF(-4, -4), tip, tip + QPointF(4, -4)});
    }

    void Bar(QRect box, double fraction)
    {
        m_painter.setPen(kFrame);
        m_painter.setBrush(QColor(0xF1, 0xF3, 0xF6));
        m_painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
        m_painter.fillRect(QRectF(box.x() + 1, box.y() + 1, (box.width() - 2) * fraction, box.height() - 2), kAccent);
    }

    bool Save(const QString& path)
    {
        m_painter.end();
        if (m_image.save(path))
            return true;
        std::fprintf(stderr, "art-preview: cannot write %s\n", qPrintable(path));
        return false;
    }

private:
    QString m_artDir;
    QImage m_image;
    QPainter m_painter;
};

using PageDrawing = std::function<void(Canvas&)>;

// The 800 x 500 window: title strip, banner, the page, the notice line and the close button.
bool SaveWindow(const QString& artDir, const QString& path, qreal scale, const PageDrawing& page, int closeBitmap = 149)
{
    Canvas c(artDir, {800, 500}, scale);
    c.Bitmap(148, 0, 0);
    c.Placeholder({0, 35, 800, 100}, QColor(0xDD, 0xDD, 0xDD), "banner web page (800 x 100)");
    c.Placeholder({0, 465, 800, 35}, QColor(0xE8, 0xE8, 0xE8), "notice web page (800 x 35)");
    c.Bitmap(closeBitmap, 770, 5);
    c.AtPage();
    page(c);
    return c.Save(path);
}

void Page1(Canvas& c)
{
    c.Bitmap(153, 0, 0);
    c.Edit({393, 121, 200, 30}, "A123456", Qt::AlignHCenter);
    c.Bitmap(139, 393, 162);
}

void Page2(Canvas& c)
{
    c.Bitmap(154, 0, 0);
    c.Text({277, 135, 440, 20}, "버전 : 2024.05 / 배포일 : 2024년 05월 20일", 20, true, kText, Qt::AlignCenter);
    c.Text({277, 159, 440, 20}, "SKYRAIL S7", 20, true, kText, Qt::AlignCenter);
    c.Bitmap(145, 393, 228);
    c.Bitmap(167, 752, 272);
}

void Page3(Canvas& c, int nextBitmap)
{
    c.Bitmap(152, 0, 0);
    c.Text({250, 70, 500, 20}, "고객님께서 설치하실 맵 데이터는 약 9Gbytes 입니다. 저장될 공간을 확보해 주세요.",
           kNoticePixels);
    c.Combo({277, 107, 352, 30}, "USB 이동식 디스크(sdb1) / 14.84 GBytes");
    c.Bitmap(142, 632, 104);
    c.Bitmap(nextBitmap, 393, 256);
    c.Bitmap(167, 752, 272);
}

void Page4(Canvas& c)
{
    c.Bitmap(155, 0, 0);
    c.Edit({277, 110, 352, 35}, "/media/owner/TOVEK", Qt::AlignLeft);
    c.Bitmap(157, 632, 110);
    c.Text({395, 165, 100, 13}, "16.00 GB", 15, true);
    c.Text({420, 186, 100, 13}, "14.84 GB", 15, true);
    c.Bitmap(177, 393, 221);
    c.Bitmap(167, 752, 272);
}

// The download page while it runs (Reset and Exit disabled) or once complete.
void Page5(Canvas& c, bool complete)
{
    c.Bitmap(156, 0, 0);
    c.Bitmap(complete ? 184 : 183, 325, 36);
    c.Text({279, 78, 300, 14}, complete ? "다운로드 완료" : "KOREA.MAP", 15);
    c.Bitmap(162, 696, 73);
    c.Bar({277, 98, 437, 10}, complete ? 1.0 : 0.62);
    c.Bar({277, 133, 437, 10}, complete ? 1.0 : 0.375);
    if (complete) {
        c.Text({277, 157, 78, 40}, "100.0", kPercentPixels, true, kAccent);
        c.Text({355, 170, 15, 20}, "%", kSignPixels, true, kAccent);
    } else {
        c.Text({277, 157, 60, 40}, "37.5", kPercentPixels, true, kAccent);
        c.Text({337, 170, 15, 20}, "%", kSignPixels, true, kAccent);
    }
    const char* values[] = {complete ? "0.00 / 20.00 (GB)" : "12.40 / 20.00 (GB)", "8.25 MB/Sec",
                            complete ? "00 Min 00 Sec" : "00 Min 42 Sec"};
    for (int row = 0; row < 3; ++row)
        c.Text({629, 157 + 17 * row, 150, 13}, values[row], 15);
    c.Bitmap(161, 277, 232);
    c.Bitmap(160, 545, 232);
    c.Bitmap(complete ? 173 : 175, 393, 263);
    c.Bitmap(complete ? 167 : 166, 752, 272);
}

// Every button family in its states, side by side, so the states can be compared at a glance.
bool SaveStates(const QString& artDir, const QString& path)
{
    struct Row {
        const char* name;
        std::initializer_list<int> bitmaps; // normal, pressed, focused, disabled
        int height;
    };
    const Row rows[] = {
        {"확인", {139, 140, 141}, 41},     {"다음", {145, 147, 146}, 41},     {"건너뛰기", {180, 182, 181}, 41},
        {"다운로드", {177, 179, 178}, 41}, {"종료", {173, 176, 174, 175}, 41}, {"포맷시작", {142, 144, 143}, 35},
        {"찾아보기", {157, 159, 158}, 35}, {"초기화", {167, 168, 168, 166}, 49}, {"닫기 (X)", {149, 151, 150}, 25},
        {"체크 (꺼짐, 켜짐)", {160, 161}, 15},         {"일시정지", {162, 163}, 20},
        {"재개", {164, 165}, 20},
        {"진행 / 완료", {183, 184}, 20},
    };
    int height = 40;
    for (const Row& row : rows)
        height += row.height + 16;
    Canvas c(artDir, {1080, height}, 1);
    const char* columns[] = {"normal", "pressed", "focused / hover", "disabled"};
    for (int i = 0; i < 4; ++i)
        c.Text({140 + 230 * i, 8, 200, 20}, columns[i], 13, true);
    int y = 40;
    for (const Row& row : rows) {
        c.Text({12, y, 120, row.height}, row.name, 13, true);
        int x = 140;
        for (int number : row.bitmaps) {
            c.Bitmap(number, x, y);
            x += number == 183 ? 460 : 230;
        }
        y += row.height + 16;
    }
    return c.Save(path);
}

// The program icon at the sizes the desktop shows, on light and dark panels.
bool SaveIcon(const QString& iconPath, const QString& path)
{
    QImage image(420, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xF4, 0xF6, 0xF9));
    QPainter p(&image);
    p.fillRect(0, 150, 420, 150, QColor(0x2B, 0x2F, 0x36));
    QSvgRenderer renderer(iconPath);
    if (!renderer.isValid())
        std::fprintf(stderr, "art-preview: the icon cannot be read\n");
    for (int band : {0, 150}) {
        int x = 16;
        for (int size : {16, 32, 48, 128}) {
            renderer.render(&p, QRectF(x, band + 75 - size / 2, size, size));
            x += size + 24;
        }
    }
    p.end();
    return image.save(path);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR [ART_DIR]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString art = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(TOVEK_ART_DIR);
    if (!QDir().mkpath(out + "/bitmaps")) {
        std::fprintf(stderr, "art-preview: cannot create %s\n", qPrintable(out));
        return 1;
    }

    bool ok = true;
    const auto files = QDir(art).entryInfoList({"*.svg"}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        QSvgRenderer renderer(file.filePath());
        for (int scale : {1, 2}) {
            Canvas c(art, renderer.defaultSize(), scale);
            c.Bitmap(file.baseName().toInt(), 0, 0);
            ok &= c.Save(QString("%1/bitmaps/%2%3.png").arg(out, file.baseName(), scale == 2 ? "@2x" : ""));
        }
    }

    const std::pair<const char*, PageDrawing> pages[] = {
        {"page1", Page1},
        {"page2", Page2},
        {"page3", [](Canvas& c) { Page3(c, 180); }},
        {"page3-formatted", [](Canvas& c) { Page3(c, 145); }},
        {"page4", Page4},
        {"page5", [](Canvas& c) { Page5(c, false); }},
        {"page5-complete", [](Canvas& c) { Page5(c, true); }},
    };
    for (const auto& [name, draw] : pages)
        ok &= SaveWindow(art, QString("%1/%2.png").arg(out, name), 1, draw);
    ok &= SaveWindow(art, out + "/page5@2x.png", 2, pages[5].second, 150);
    ok &= SaveStates(art, out + "/states.png");
    ok &= SaveIcon(art + "/../icons/tovek-map-update.svg", out + "/icon.png");
    std::printf("art-preview: %lld bitmaps and the page mocks written to %s\n", static_cast<long long>(files.size()),
                qPrintable(out));
    return ok ? 0 : 1;
}
