#include "fixedsizekeeper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <utility>

FixedSizeKeeper::FixedSizeKeeper(QWidget *window) : QObject(window), m_widget(window)
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        m_widget->installEventFilter(this);
}

void FixedSizeKeeper::watchWindow()
{
    QWindow *window = m_widget->windowHandle();
    if (!window || window == m_window)
        return;
    m_window = window;
    m_window->installEventFilter(this);
    // Emitted at once when the title bar's button asks for the state, before
    // the request reaches the compositor; and when the compositor changes it.
    connect(m_window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        if (state == Qt::WindowMaximized)
            maximiseAskedFor();
    });
}

void FixedSizeKeeper::maximiseAskedFor()
{
    const QSize minimum = m_widget->minimumSize();
    if (!m_fixed.isEmpty() || minimum != m_widget->maximumSize() || minimum.isEmpty())
        return;
    m_fixed = minimum;
    m_widget->setMinimumSize(0, 0);
    m_widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The state the compositor has applied.
void FixedSizeKeeper::stateChanged()
{
    if (m_window->windowStates() & Qt::WindowMaximized) {
        // Maximised by the compositor of itself (a key, its own title bar):
        // the limits are lifted only now, and the window comes back as well.
        maximiseAskedFor();
        m_restoreWhenDrawn = !m_fixed.isEmpty();
    } else if (!m_fixed.isEmpty()) {
        m_restoreWhenDrawn = false;
        m_widget->setFixedSize(std::exchange(m_fixed, QSize()));
    }
}

// A compositor takes the window as maximised once the frame at its size has
// come; a request to restore that arrives before the frame is ignored (weston).
// So it is sent after the maximised frame.
void FixedSizeKeeper::restore()
{
    if (m_window && (m_window->windowStates() & Qt::WindowMaximized))
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMaximized);
}

bool FixedSizeKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            watchWindow();
        else if (event->type() == QEvent::Paint && m_restoreWhenDrawn && m_widget->size() != m_fixed) {
            // Queued: the frame being drawn is handed to the compositor first.
            m_restoreWhenDrawn = false;
            QMetaObject::invokeMethod(this, &FixedSizeKeeper::restore, Qt::QueuedConnection);
        }
    } else if (watched == m_window && event->type() == QEvent::WindowStateChange && event->spontaneous()) {
        stateChanged();
    }
    return false;
}
