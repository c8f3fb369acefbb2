/*
 * Draws one of two pictures by the checked state, which QAbstractButton toggles once the box is
 * checkable; the constructor sizes the box to the cleared picture.
 */
#include "BitmapCheckBox.h"

#include "Artwork.h"
#include "FocusRing.h"

#include <QPainter>

BitmapCheckBox::BitmapCheckBox(const QString& label, int cleared, int ticked, QWidget* parent)
    : QAbstractButton(parent), m_cleared(cleared), m_ticked(ticked)
{
    setCheckable(true);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    resize(sizeHint());
    FocusRing::Around(this);
}

QSize BitmapCheckBox::sizeHint() const
{
    const QSize size = Artwork::BitmapSize(m_cleared);
    // Without a cleared picture the box still has an area to click.
    return size.isValid() ? size : QSize(15, 15);
}

void BitmapCheckBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, Artwork::Bitmap(isChecked() ? m_ticked : m_cleared));
}
