/*
 * Keeps four picture numbers and, at each paint, picks one from the button's state and draws it
 * through Artwork; loading only stores the numbers and asks for a repaint.
 */
#include "BitmapButton.h"

#include "Artwork.h"
#include "FocusRing.h"

#include <QPainter>

namespace {

// Indexes m_numbers; the header's getters use the same positions as plain numbers, so the order
// must stay.
enum Look { Normal, Pressed, Focused, Disabled };

}  // namespace

BitmapButton::BitmapButton(const QString& caption, QWidget* parent) : QAbstractButton(parent)
{
    setText(caption);
    setAccessibleName(caption);
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::Around(this);
}

void BitmapButton::LoadBitmaps(int normal, int pressed, int focused, int disabled)
{
    m_numbers[Normal] = normal;
    m_numbers[Pressed] = pressed;
    m_numbers[Focused] = focused;
    m_numbers[Disabled] = disabled;
    update();
}

void BitmapButton::SizeToContent()
{
    resize(sizeHint());
}

QSize BitmapButton::sizeHint() const
{
    const QSize size = m_numbers[Normal] ? Artwork::BitmapSize(m_numbers[Normal]) : QSize();
    return size.isValid() ? size : QSize(0, 0);
}

int BitmapButton::ShownBitmap() const
{
    int look = Normal;
    // Disabled wins over pressed, and pressed over focused.
    if (!isEnabled())
        look = Disabled;
    else if (isDown())
        look = Pressed;
    else if (hasFocus())
        look = Focused;
    // With 148, 0, 0, 0 loaded, a pressed button still shows 148.
    return m_numbers[look] ? m_numbers[look] : m_numbers[Normal];
}

void BitmapButton::paintEvent(QPaintEvent*)
{
    if (const int shown = ShownBitmap())
        QPainter(this).drawPixmap(0, 0, Artwork::Bitmap(shown));
}
