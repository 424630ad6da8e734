// The reference for start-up and memory: a bare Qt Widgets window, one
// fixed-size label, the size of the player's window.
//
// With --scroll it is the reference for the marquee: a plain Qt widget of the
// marquee's size and place that moves a line of text one pixel every 20 ms,
// painting itself whole at each step, the way Qt's own examples animate.
#include <QApplication>
#include <QBasicTimer>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>

#include <cstring>

namespace {

class Scroller : public QWidget {
public:
    explicit Scroller(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_timer.start(20, Qt::PreciseTimer, this);
    }

protected:
    void timerEvent(QTimerEvent *) override
    {
        if (--m_offset < -200)
            m_offset = width();
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.setPen(Qt::yellow);
        p.drawText(m_offset, 12, QStringLiteral("Welcome to MP3 Vantor32"));
    }

private:
    QBasicTimer m_timer;
    int m_offset = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    // As the player does: the window's pixels are sent, not shared.
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("MP3 Vantor32"));
    label.setWindowTitle(QStringLiteral("bare"));
    label.setFixedSize(304, 129);
    if (argc > 1 && std::strcmp(argv[1], "--scroll") == 0)
        (new Scroller(&label))->setGeometry(128, 48, 89, 17);
    label.show();
    return app.exec();
}
