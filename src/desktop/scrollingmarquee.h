#pragma once

#include "components/marquee.h"

#include <QBasicTimer>
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QRegion>

#include <vector>

// The title marquee: its text scrolls leftward one pixel every `interval`
// milliseconds, entering at the right edge and starting over once it has left
// at the left edge. The text is drawn as plain text, never as markup.
//
// Cost: the marquee is opaque (it paints its own black back, so nothing beneath
// it is repainted), and each step is one blit of a kept picture into the part
// of its box that no control above it covers. The picture is a strip of the
// text line a little wider than the box, drawn at the screen's pixel ratio and
// drawn again only when the text moves past its end, so neither memory nor the
// work of a step grows with the length of the text. While the marquee or its
// window is hidden or minimised, it does nothing at all.
class ScrollingMarquee final : public Marquee {
    Q_OBJECT
public:
    explicit ScrollingMarquee(QWidget *parent = nullptr);

    void setMarqueeText(const QString &text) override;
    QString MarqueeText() const override;

    void setInterval(int milliseconds);
    int interval() const { return m_interval; }

    // Moves the text `steps` pixels on, as that many timer steps do.
    void advance(int steps = 1);
    // The x position where the text's first pixel is drawn.
    int offset() const { return m_offset; }
    bool isScrolling() const { return m_timer.isActive(); }
    // The kept picture's size in device pixels.
    QSize stripSize() const { return m_strip.size(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A run of the text, laid out by itself at `x` on the text line. A long
    // text is split into runs at blanks, measured only as far as it has scrolled.
    struct Run {
        int start = 0; // index into m_text
        int length = 0;
        qreal x = 0;
        qreal width = 0;
    };

    void resetLayout();
    bool measureNextRun();
    qreal measuredEnd() const;
    void ensureStripCovers(int from, int to);
    void renderStrip(int from);
    QRegion exposedRegion() const;
    void updateTimer();

    QString m_text;
    std::vector<Run> m_runs;
    bool m_allMeasured = false;
    int m_textWidth = 0; // known once m_allMeasured

    QPixmap m_strip; // the text line from x = m_stripStart, m_stripWidth pixels wide
    int m_stripStart = 0;
    int m_stripWidth = 0;
    bool m_stripValid = false;

    QBasicTimer m_timer;
    QPointer<QWidget> m_watchedWindow;
    int m_interval = 20;
    int m_offset = 0;
};
