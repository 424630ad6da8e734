#pragma once

#include "components/traycontrol.h"

#include <QSystemTrayIcon>

// The tray control on the desktop's notification area.
//
// Every action of the user on the icon (any button, a double click, the wheel)
// raises TrayNotify once, after the toolkit has finished with the event that
// carried it: the routine may hide the icon, which destroys the icon's window,
// without pulling that window from under the rest of the event's handling.
class SystemTray final : public TrayControl {
    Q_OBJECT
public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

    void setTrayAction(qint16 action) override;
    void setTrayTip(const QString &tip) override;
    void setTrayIcon(const QIcon &icon) override;
    bool isAvailable() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Queues one TrayNotify for the action; further reports of the same action
    // (a press followed by its double click) arriving before it is delivered
    // are merged into it.
    void postNotify(int action);

    QSystemTrayIcon m_icon;
    bool m_notifyPending = false;
};
