#include "BitmapCheckBox.h"

#include "Artwork.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

BitmapCheckBox::BitmapCheckBox(const QString& label, int cleared, int ticked, QWidget* parent)
    : QAbstractButton(parent), m_cleared(cleared), m_ticked(ticked)
{
    setCheckable(true);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    resize(sizeHint());
}

QSize BitmapCheckBox::sizeHint() const
{
    const QSize size = Artwork::BitmapSize(m_cleared);
    return size.isValid() ? size : QSize(15, 15);
}

void BitmapCheckBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, Artwork::Bitmap(isChecked() ? m_ticked : m_cleared));
    if (hasFocus()) {
        // The pictures have no focused look; keyboard users still need to see where they are.
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}
