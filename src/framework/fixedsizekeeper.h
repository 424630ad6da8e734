#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

class QWidget;
class QWindow;

// Keeps a fixed-size top-level window at its size when it is maximised on
// Wayland. There the toolkit's own title bar offers a maximise button whatever
// the window's size limits, and a compositor that maximises the window expects
// the next frame to fill the size it gives: a strict one (weston) ends the
// program when it does not. So, once a maximise is asked for, the window's
// size limits are lifted, the maximised frame is drawn at the compositor's
// size (the window's own picture at its top-left, the rest in its background),
// the window asks to be restored, and it takes its fixed size back once the
// compositor has restored it. Elsewhere (X11, where window managers honour the
// limits) it does nothing.
class FixedSizeKeeper : public QObject {
    Q_OBJECT
public:
    explicit FixedSizeKeeper(QWidget *window);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow();
    void stateChanged();
    void maximiseAskedFor();
    void restore();

    QWidget *m_widget;
    QPointer<QWindow> m_window;
    QSize m_fixed; // the size to take back; empty while the limits stand
    bool m_restoreWhenDrawn = false;
};
