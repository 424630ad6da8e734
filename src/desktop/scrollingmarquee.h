#pragma once

#include "components/marquee.h"

#include <QBasicTimer>
#include <QColor>
#include <QPixmap>

// The title marquee: its text scrolls leftward one pixel every `interval`
// milliseconds, entering at the right edge and starting over once it has left
// at the left edge. The text is drawn as plain text, never as markup. The
// rendered line is kept as a pixmap, so each step only moves a picture; while
// the marquee is hidden it does nothing at all.
class ScrollingMarquee final : public Marquee {
    Q_OBJECT
public:
    explicit ScrollingMarquee(QWidget *parent = nullptr);

    void setMarqueeText(const QString &text) override;
    QString MarqueeText() const override;

    void setInterval(int milliseconds);
    int interval() const { return m_interval; }
    // The x position where the text's first pixel is drawn.
    int offset() const { return m_offset; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void renderText();
    void restartTimer();

    QString m_text;
    QPixmap m_rendered;
    QBasicTimer m_timer;
    int m_interval = 20;
    int m_offset = 0;
};
