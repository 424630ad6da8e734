#pragma once

#include "components/traycontrol.h"

#include <QSystemTrayIcon>

// The tray control on the desktop's notification area.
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
    QSystemTrayIcon m_icon;
};
