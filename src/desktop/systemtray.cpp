#include "desktop/systemtray.h"

#include <QEvent>
#include <QTimer>

SystemTray::SystemTray(QObject *parent) : TrayControl(parent), m_icon(this)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { postNotify(int(reason)); });
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, [this] { postNotify(0); });
    // The wheel over the icon reaches the icon object as an event, not as an activation.
    m_icon.installEventFilter(this);
}

SystemTray::~SystemTray()
{
    m_icon.hide();
}

bool SystemTray::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_icon && event->type() == QEvent::Wheel) {
        postNotify(QSystemTrayIcon::Unknown);
        return true;
    }
    return TrayControl::eventFilter(watched, event);
}

void SystemTray::postNotify(int action)
{
    if (m_notifyPending)
        return;
    m_notifyPending = true;
    QTimer::singleShot(0, this, [this, action] {
        m_notifyPending = false;
        emit TrayNotify(action);
    });
}

void SystemTray::setTrayAction(qint16 action)
{
    if (action == AddIcon && isAvailable())
        m_icon.show();
    else if (action == RemoveIcon)
        m_icon.hide();
}

void SystemTray::setTrayTip(const QString &tip)
{
    // The notification area reads the tip as rich text whenever it looks like
    // markup; a path is plain text, so it goes over escaped, on one line, its
    // blanks kept.
    m_icon.setToolTip(QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(tip.toHtmlEscaped()));
}

void SystemTray::setTrayIcon(const QIcon &icon)
{
    m_icon.setIcon(icon);
}

bool SystemTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}
