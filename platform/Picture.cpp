/*
 * Takes the bitmap's size at construction and its pixels at first show; later shows reuse them.
 */
#include "Picture.h"

#include "Artwork.h"

Picture::Picture(int number, QWidget* parent) : QLabel(parent), m_number(number)
{
    resize(Artwork::BitmapSize(number));
}

void Picture::showEvent(QShowEvent* event)
{
    if (pixmap().isNull())
        setPixmap(Artwork::Bitmap(m_number));
    QLabel::showEvent(event);
}
