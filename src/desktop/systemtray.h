#pragma once

#include "components/traycontrol.h"

#include <QSystemTrayIcon>

#include <memory>

// The tray control on the desktop's notification area. The icon itself is made
// when it is first shown or asked about: on Linux making one asks the session
// bus for a notification area, a round trip the window's start need not wait for.
class SystemTray final : public TrayControl {
    Q_OBJECT
public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

    void setTrayAction(qint16 action) override;
    void setTrayTip(const QString &tip) override;
    void setTrayIcon(const QIcon &icon) override;
    bool isAvailable() const override;

private:
    QSystemTrayIcon &icon();

    QString m_tip;
    QIcon m_picture;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
