#include "desktop/systemtray.h"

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
        m_icon = std::make_unique<QSystemTrayIcon>(m_picture);
        m_icon->setToolTip(m_tip);
        // Every action on the icon (click, double click, middle click, context
        // click) is reported alike.
        connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { emit TrayNotify(int(reason)); });
        connect(m_icon.get(), &QSystemTrayIcon::messageClicked, this, [this] { emit TrayNotify(0); });
    }
    return *m_icon;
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
    m_tip = tip;
    if (m_icon)
        m_icon->setToolTip(tip);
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
