#include "BitmapCheckBox.h"

#include "Artwork.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

BitmapCheckBox::BitmapCheckBox(const QString& label, int cleared, int ticked, QWidget* parent)
    : QAbstractButton(parent), m_cleared(Artwork::Bitmap(cleared)), m_ticked(Artwork::Bitmap(ticked))
{
    setCheckable(true);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    resize(sizeHint());
}

QSize BitmapCheckBox::sizeHint() const
{
    return m_cleared.isNull() ? QSize(15, 15) : m_cleared.deviceIndependentSize().toSize();
}

void BitmapCheckBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, isChecked() ? m_ticked : m_cleared);
    if (hasFocus()) {
        // The pictures have no focused look; keyboard users still need to see where they are.
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}
