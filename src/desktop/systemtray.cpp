#include "desktop/systemtray.h"

#include <QEvent>
#include <QTimer>

SystemTray::SystemTray(QObject *parent) : TrayControl(parent)
{
}

SystemTray::~SystemTray()
{
    if (m_icon)
        m_icon->hide();
}

QSystemTrayIcon &SystemTray::icon()
{
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>(m_picture, this);
        m_icon->setToolTip(m_tip);
        connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { postNotify(int(reason)); });
        connect(m_icon.get(), &QSystemTrayIcon::messageClicked, this, [this] { postNotify(0); });
        // The wheel over the icon reaches the icon object as an event, not as an activation.
        m_icon->installEventFilter(this);
    }
    return *m_icon;
}

bool SystemTray::eventFilter(QObject *watched, QEvent *event)
{
    if (m_icon && watched == m_icon.get() && event->type() == QEvent::Wheel) {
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
        icon().show();
    else if (action == RemoveIcon && m_icon)
        m_icon->hide();
}

void SystemTray::setTrayTip(const QString &tip)
{
    // The notification area reads the tip as rich text whenever it looks like
    // markup; a path is plain text, so it goes over escaped, on one line, its
    // blanks kept.
    m_tip = QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(tip.toHtmlEscaped());
    if (m_icon)
        m_icon->setToolTip(m_tip);
}

void SystemTray::setTrayIcon(const QIcon &picture)
{
    m_picture = picture;
    if (m_icon)
        m_icon->setIcon(picture);
}

bool SystemTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}
