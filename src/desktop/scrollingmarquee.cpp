#include "desktop/scrollingmarquee.h"

#include <QEvent>
#include <QPainter>
#include <QTimerEvent>

ScrollingMarquee::ScrollingMarquee(QWidget *parent) : Marquee(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, QColor(0xFF, 0xFF, 0x00));
    setPalette(pal);
    setFocusPolicy(Qt::NoFocus);
}

void ScrollingMarquee::setMarqueeText(const QString &text)
{
    m_text = text;
    setAccessibleDescription(text);
    renderText();
    m_offset = width();
    update();
}

QString ScrollingMarquee::MarqueeText() const
{
    return m_text;
}

void ScrollingMarquee::setInterval(int milliseconds)
{
    m_interval = qMax(1, milliseconds);
    restartTimer();
}

void ScrollingMarquee::renderText()
{
    const QFontMetrics metrics(font());
    const int w = qMax(1, metrics.horizontalAdvance(m_text));
    const qreal dpr = devicePixelRatioF();
    QPixmap pixmap(QSize(w, qMax(1, height())) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(palette().color(QPalette::Window));
    QPainter p(&pixmap);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    // Plain text: angle brackets and ampersands in a tag are shown as they are.
    p.drawText(QRect(0, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_text);
    m_rendered = pixmap;
}

void ScrollingMarquee::restartTimer()
{
    m_timer.stop();
    if (isVisible())
        m_timer.start(m_interval, Qt::PreciseTimer, this);
}

void ScrollingMarquee::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.drawPixmap(m_offset, 0, m_rendered);
}

void ScrollingMarquee::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        Marquee::timerEvent(event);
        return;
    }
    const int textWidth = int(m_rendered.width() / m_rendered.devicePixelRatioF());
    --m_offset;
    if (m_offset < -textWidth)
        m_offset = width();
    // One blit of the kept picture repaints the box. Only the part no sibling
    // covers is asked for, so an overlapping control is not repainted each step.
    update(visibleRegion());
}

void ScrollingMarquee::showEvent(QShowEvent *event)
{
    Marquee::showEvent(event);
    restartTimer();
}

void ScrollingMarquee::hideEvent(QHideEvent *event)
{
    Marquee::hideEvent(event);
    m_timer.stop();
}

void ScrollingMarquee::changeEvent(QEvent *event)
{
    Marquee::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        renderText();
}

void ScrollingMarquee::resizeEvent(QResizeEvent *event)
{
    Marquee::resizeEvent(event);
    renderText();
}
