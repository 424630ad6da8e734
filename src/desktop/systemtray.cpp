#include "desktop/systemtray.h"

SystemTray::SystemTray(QObject *parent) : TrayControl(parent)
{
    // Every action on the icon (click, double click, middle click, context
    // click) is reported alike.
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { emit TrayNotify(int(reason)); });
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, [this] { emit TrayNotify(0); });
}

SystemTray::~SystemTray()
{
    m_icon.hide();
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
    m_icon.setToolTip(tip);
}

void SystemTray::setTrayIcon(const QIcon &icon)
{
    m_icon.setIcon(icon);
}

bool SystemTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}
