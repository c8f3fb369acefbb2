/*
 * Draws a frame around another widget by watching that widget's events. The constructor installs
 * the ring as the control's event filter; from then on eventFilter places and shows it, moves it
 * along while visible, or hides it.
 */
#include "FocusRing.h"

#include <QFocusEvent>
#include <QPainter>

void FocusRing::Around(QWidget* control)
{
    new FocusRing(control);
}

FocusRing::FocusRing(QWidget* control) : QWidget(control->parentWidget()), m_control(control)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // The ring goes with its control.
    connect(control, &QObject::destroyed, this, &QObject::deleteLater);
    control->installEventFilter(this);
}

void FocusRing::Follow()
{
    // Both widgets share a parent and so its coordinates: a 15x15 control at (10, 10) gets a 21x21
    // ring at (7, 7).
    setGeometry(m_control->geometry().adjusted(-kGap, -kGap, kGap, kGap));
    raise();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_control)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
            Follow();
            show();
        }
        break;
    }
    case QEvent::FocusOut:
    case QEvent::Hide:
        hide();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (isVisible())
            Follow();
        break;
    default:
        break;
    }
    // The ring only listens; the control still receives the event.
    return false;
}

void FocusRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), kWidth));
    // The pen is centred on its path, so half its width keeps the whole line inside the widget.
    const qreal inset = kWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 3, 3);
}
