#include "BitmapButton.h"

#include "Artwork.h"

#include <QPainter>

namespace {

enum Look { Normal, Pressed, Focused, Disabled };

}  // namespace

BitmapButton::BitmapButton(const QString& caption, QWidget* parent) : QAbstractButton(parent)
{
    setText(caption);
    setAccessibleName(caption);
    setFocusPolicy(Qt::StrongFocus);
}

void BitmapButton::LoadBitmaps(int normal, int pressed, int focused, int disabled)
{
    const int numbers[4] = {normal, pressed, focused, disabled};
    for (int look = Normal; look <= Disabled; ++look) {
        m_numbers[look] = numbers[look];
        m_pictures[look] = numbers[look] ? Artwork::Bitmap(numbers[look]) : QPixmap();
    }
    update();
}

void BitmapButton::SizeToContent()
{
    resize(sizeHint());
}

QSize BitmapButton::sizeHint() const
{
    const QPixmap& normal = m_pictures[Normal];
    return normal.isNull() ? QSize(0, 0) : normal.deviceIndependentSize().toSize();
}

int BitmapButton::ShownBitmap() const
{
    int look = Normal;
    if (!isEnabled())
        look = Disabled;
    else if (isDown())
        look = Pressed;
    else if (hasFocus())
        look = Focused;
    return m_numbers[look] ? m_numbers[look] : m_numbers[Normal];
}

void BitmapButton::paintEvent(QPaintEvent*)
{
    const int shown = ShownBitmap();
    for (int look = Normal; look <= Disabled; ++look) {
        if (m_numbers[look] == shown && !m_pictures[look].isNull()) {
            QPainter(this).drawPixmap(0, 0, m_pictures[look]);
            return;
        }
    }
}
