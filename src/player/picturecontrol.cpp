#include "picturecontrol.h"

#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>

PictureControl::PictureControl(const QString &name, const QString &pictureName, Sizing sizing, QWidget *parent)
    : QWidget(parent),
      m_picture(pictureName),
      m_sizing(sizing)
{
    setObjectName(name);
    setAttribute(Qt::WA_TranslucentBackground);
}

void PictureControl::setTip(const QString &tip)
{
    setToolTip(tip);
    setAccessibleName(tip);
}

bool PictureControl::hasClickRoutine() const
{
    static const QMetaMethod click = QMetaMethod::fromSignal(&PictureControl::Click);
    return isSignalConnected(click);
}

void PictureControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The drawing carries its own ratio: both forms below place it in logical
    // pixels and fill the device pixels from the drawing's own.
    const QPixmap &drawing = picture();
    if (m_sizing == Sizing::Stretch) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(rect(), drawing);
    } else {
        p.drawPixmap(0, 0, drawing);
    }
    if (m_border) {
        p.setPen(QColor(0, 0, 0));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void PictureControl::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void PictureControl::mouseReleaseEvent(QMouseEvent *event)
{
    // A click is a press and a release of the left button over the picture.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        emit Click();
}
