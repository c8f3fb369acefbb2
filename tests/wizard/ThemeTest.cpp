// The wizard keeps the colours of its artwork whatever the desktop's palette is: every text of
// every page, read back from the drawn pixels, stands out from what lies behind it, and the fields
// stay white.
#include "WizardFixture.h"

#include "CStep3Dlg.h"
#include "Picture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

constexpr double kLeastContrast = 4.5; // WCAG's level AA for ordinary text

// Relative luminance of an sRGB colour, as WCAG defines it.
double Luminance(const QColor& colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a text's box shows: its most common colour is taken as the background, the pixel that
// differs most from it as the text.
struct Reading {
    QColor background;
    double contrast = 1;
};

Reading Read(const QImage& image, const QRect& box)
{
    std::map<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[image.pixel(x, y)];
    Reading reading;
    int most = 0;
    for (const auto& [rgb, count] : counts) {
        if (count > most) {
            most = count;
            reading.background = QColor::fromRgb(rgb);
        }
    }
    for (const auto& [rgb, count] : counts)
        reading.contrast = std::max(reading.contrast, Contrast(reading.background, QColor::fromRgb(rgb)));
    return reading;
}

// roles: window text, button, light, dark, mid, text, bright text, base, window; then the selection.
QPalette DarkPalette(const char* windowText, const char* button, const char* base, const char* window,
                     const char* highlight)
{
    const QColor buttonColour(button);
    QPalette palette(QColor(windowText), buttonColour, buttonColour.lighter(130), buttonColour.darker(130),
                     buttonColour.darker(110), QColor(windowText), Qt::white, QColor(base), QColor(window));
    palette.setColor(QPalette::ButtonText, QColor(windowText));
    palette.setColor(QPalette::Highlight, QColor(highlight));
    palette.setColor(QPalette::PlaceholderText, QColor(windowText).darker(140));
    return palette;
}

class ThemeTest : public WizardTest {
protected:
    ~ThemeTest() override
    {
        window.reset();
        QApplication::setPalette(m_desktopPalette);
    }

    // Opens the wizard with something in every text and field, then checks every page.
    void ExpectEveryPageKeepsItsColours()
    {
        drives.drives = {{"sdb1", "/dev/sdb1", 15938355200ull}};
        TempDir folder;
        chooser.answer = folder.Path();
        Open();
        LookUp("A123456");
        window->m_pStep3->ShowSpaceNotice();
        window->ShowPage(133);
        Click(Find<QWidget>(133, 1007));
        for (const int id : {130, 131, 132, 133, 134}) {
            window->ShowPage(id);
            const QImage image = Page(id)->grab().toImage();
            for (QWidget* control : Page(id)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                const auto* label = qobject_cast<QLabel*>(control);
                const bool field = qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control);
                if (!control->isVisible() || qobject_cast<Picture*>(control) || (!field && !label))
                    continue;
                if (label && label->text().isEmpty())
                    continue;
                SCOPED_TRACE(std::to_string(id) + "/" + control->objectName().toStdString());
                // Inside a field's frame only its face and its text are read.
                const QRect box = field ? control->geometry().adjusted(4, 4, -4, -4) : control->geometry();
                const Reading reading = Read(image, box);
                EXPECT_GE(reading.contrast, kLeastContrast) << "on " << reading.background.name().toStdString();
                if (field) {
                    EXPECT_GT(Luminance(reading.background), 0.8) << reading.background.name().toStdString();
                }
            }
        }
    }

    const QPalette m_desktopPalette = QApplication::palette();
};

TEST_F(ThemeTest, EveryTextStandsOutUnderDarkDesktopPalettes)
{
    const struct {
        const char* name;
        QPalette palette;
    } cases[] = {
        {"KDE Breeze Dark", DarkPalette("#fcfcfc", "#31363b", "#1b1e20", "#2a2e32", "#3daee9")},
        {"GNOME Adwaita dark", DarkPalette("#eeeeec", "#353535", "#2d2d2d", "#353535", "#15539e")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.palette);
        ExpectEveryPageKeepsItsColours();
        window.reset();
    }
}

// Run under a desktop theme (scripts and CTest start it with GNOME's dark theme through Qt's GTK
// platform theme); TOVEK_EXPECT_DARK_DESKTOP says the theme must have made the palette dark.
TEST_F(ThemeTest, EveryTextStandsOutUnderTheDesktopsOwnPalette)
{
    if (std::getenv("TOVEK_EXPECT_DARK_DESKTOP")) {
        ASSERT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128) << "the dark theme did not load";
    }
    ExpectEveryPageKeepsItsColours();
}

}  // namespace
