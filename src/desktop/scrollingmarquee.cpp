#include "desktop/scrollingmarquee.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace {

// A run of text is laid out by itself; longer texts are split into runs of
// about this many UTF-16 units, at a blank where there is one.
constexpr int RunLength = 256;
// How far past the box the kept strip reaches: it is drawn again once every
// this many steps (about five seconds at the design interval).
constexpr int StripSlack = 256;
constexpr Qt::Alignment TextFlags = Qt::AlignVCenter | Qt::AlignLeft;

bool splitsCharacter(const QString &text, int at)
{
    const QChar c = text.at(at);
    return c.isLowSurrogate() || c.isMark();
}

} // namespace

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
    resetLayout();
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
    m_timer.stop();
    updateTimer();
}

void ScrollingMarquee::resetLayout()
{
    m_runs.clear();
    m_allMeasured = false;
    m_textWidth = 0;
    m_stripValid = false;
    if (m_text.size() <= RunLength) {
        // The usual case: one run, measured as a whole line.
        m_runs.push_back({0, int(m_text.size()), 0, qreal(QFontMetrics(font()).horizontalAdvance(m_text))});
        m_allMeasured = true;
        m_textWidth = qMax(1, int(m_runs.back().width));
    }
}

qreal ScrollingMarquee::measuredEnd() const
{
    return m_runs.empty() ? 0 : m_runs.back().x + m_runs.back().width;
}

// Lays out the next run of a long text; false once the whole text is measured.
bool ScrollingMarquee::measureNextRun()
{
    if (m_allMeasured)
        return false;
    const int textLength = int(m_text.size());
    const int start = m_runs.empty() ? 0 : m_runs.back().start + m_runs.back().length;
    int end = std::min(textLength, start + RunLength);
    if (end < textLength) {
        // After the last blank of the run's second half, else where no character is cut.
        int blank = end - 1;
        while (blank > start + RunLength / 2 && !m_text.at(blank).isSpace())
            --blank;
        if (m_text.at(blank).isSpace())
            end = blank + 1;
        else
            while (end > start + 1 && splitsCharacter(m_text, end))
                --end;
    }
    const qreal x = measuredEnd();
    const qreal w = QFontMetricsF(font()).horizontalAdvance(QStringView(m_text).mid(start, end - start).toString());
    m_runs.push_back({start, end - start, x, w});
    if (end >= textLength) {
        m_allMeasured = true;
        m_textWidth = qMax(1, int(std::ceil(x + w)));
    }
    return true;
}

// Makes sure the kept strip holds the text line's pixels from `from` to `to`.
// A text that fits in one strip is drawn once, when it is set.
void ScrollingMarquee::ensureStripCovers(int from, int to)
{
    from = qMax(0, from);
    if (m_allMeasured)
        to = qMin(to, m_textWidth);
    const bool sharp = qFuzzyCompare(m_strip.devicePixelRatio(), devicePixelRatioF());
    if (m_stripValid && sharp && (to <= from || (from >= m_stripStart && to <= m_stripStart + m_stripWidth)))
        return;
    renderStrip(m_allMeasured && m_textWidth <= qMax(1, width()) + StripSlack ? 0 : from);
}

// Draws the part of the text line from x = `from` into the kept strip.
void ScrollingMarquee::renderStrip(int from)
{
    from = qMax(0, from);
    const int h = qMax(1, height());
    const int w = qMax(1, width()) + StripSlack;
    while (!m_allMeasured && measuredEnd() < from + w)
        measureNextRun();

    const qreal dpr = devicePixelRatioF();
    const QSize pixels = QSize(w, h) * dpr;
    if (m_strip.size() != pixels || !qFuzzyCompare(m_strip.devicePixelRatio(), dpr)) {
        m_strip = QPixmap(pixels);
        m_strip.setDevicePixelRatio(dpr);
    }
    m_strip.fill(palette().color(QPalette::Window));
    QPainter p(&m_strip);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    for (const Run &run : m_runs) {
        if (run.x + run.width <= from || run.x >= from + w)
            continue;
        // Plain text: angle brackets and ampersands in a tag are shown as they are.
        p.drawText(QRectF(run.x - from, 0, run.width, h), TextFlags | Qt::TextSingleLine,
                   QStringView(m_text).mid(run.start, run.length).toString());
    }
    m_stripStart = from;
    m_stripWidth = w;
    m_stripValid = true;
}

void ScrollingMarquee::advance(int steps)
{
    for (int i = 0; i < steps; ++i) {
        --m_offset;
        // The end of a long text is found as it comes into view.
        while (!m_allMeasured && measuredEnd() < -m_offset)
            measureNextRun();
        if (m_allMeasured && m_offset < -m_textWidth)
            m_offset = width();
    }
    if (isVisible())
        update(exposedRegion());
}

// The box less the controls stacked above it that paint all of theirs: only
// what can be seen changes, and nothing else is repainted.
QRegion ScrollingMarquee::exposedRegion() const
{
    QRegion region(rect());
    const QWidget *parent = parentWidget();
    if (!parent)
        return region;
    const QObjectList &siblings = parent->children();
    for (qsizetype i = siblings.indexOf(const_cast<ScrollingMarquee *>(this)) + 1; i < siblings.size(); ++i) {
        if (!siblings.at(i)->isWidgetType())
            continue;
        const auto *sibling = static_cast<const QWidget *>(siblings.at(i));
        if (sibling->isWindow() || !sibling->isVisible())
            continue;
        if (sibling->testAttribute(Qt::WA_OpaquePaintEvent) || sibling->autoFillBackground())
            region -= sibling->geometry().translated(-pos());
    }
    return region;
}

void ScrollingMarquee::paintEvent(QPaintEvent *event)
{
    ensureStripCovers(-m_offset, -m_offset + width());
    QPainter p(this);
    const int stripX = m_offset + m_stripStart;
    const QRect stripRect(stripX, 0, m_stripWidth, height());
    const QRegion uncovered = event->region() - stripRect;
    for (const QRect &r : uncovered)
        p.fillRect(r, palette().color(QPalette::Window));
    p.drawPixmap(stripX, 0, m_strip);
}

void ScrollingMarquee::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        Marquee::timerEvent(event);
        return;
    }
    advance();
}

// Runs only while the marquee can be seen: shown, and its window not minimised.
void ScrollingMarquee::updateTimer()
{
    const bool seen = isVisible() && !window()->isMinimized();
    if (seen && !m_timer.isActive())
        m_timer.start(m_interval, Qt::PreciseTimer, this);
    else if (!seen)
        m_timer.stop();
}

void ScrollingMarquee::showEvent(QShowEvent *event)
{
    Marquee::showEvent(event);
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    updateTimer();
}

void ScrollingMarquee::hideEvent(QHideEvent *event)
{
    Marquee::hideEvent(event);
    m_timer.stop();
}

bool ScrollingMarquee::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange)
        updateTimer();
    return Marquee::eventFilter(watched, event);
}

void ScrollingMarquee::changeEvent(QEvent *event)
{
    Marquee::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        resetLayout();
    } else if (event->type() == QEvent::PaletteChange) {
        m_stripValid = false;
        update();
    }
}

void ScrollingMarquee::resizeEvent(QResizeEvent *event)
{
    Marquee::resizeEvent(event);
    m_stripValid = false;
}
