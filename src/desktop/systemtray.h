#pragma once

#include "components/traycontrol.h"

#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

class StatusNotifierItem;

// The tray control on the desktop's notification area.
//
// Two protocols reach one: where a StatusNotifierWatcher is on the session
// bus (KDE Plasma, XFCE's panel, waybar, GNOME's AppIndicator extension) the
// icon is a StatusNotifierItem of our own; elsewhere on X11 it is the
// toolkit's icon embedded in the tray (XEmbed). The choice is made each time
// the icon is put in, so a tray that came back is used by the next minimise.
// The toolkit settles on its own protocol for good the first time it is asked,
// so it is asked only while no watcher is on the bus.
//
// Every action of the user on the icon (any button, a double click, the wheel,
// the icon's menu being opened) raises TrayNotify once, after the toolkit has
// finished with the event that carried it: the routine may hide the icon,
// which destroys the icon's window, without pulling that window from under the
// rest of the event's handling.
//
// When the notification area goes while the icon is in it (the panel is
// restarted or killed, the watcher leaves the bus, the XEmbed tray's owner
// goes), no one could act on the icon any more: TrayNotify is raised with
// TrayLost, so the window comes back as from any other action.
//
// The icon itself is made when it is first shown: on Linux making one asks the
// session bus for a notification area, a round trip the window's start need
// not wait for.
class SystemTray final : public TrayControl {
    Q_OBJECT
public:
    // TrayNotify's argument when the notification area went away.
    static constexpr int TrayLost = -1;

    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

    void setTrayAction(qint16 action) override;
    void setTrayTip(const QString &tip) override;
    void setTrayIcon(const QIcon &icon) override;
    bool isAvailable() const override;

    // The XEmbed icon, made on first use.
    QSystemTrayIcon &icon();
    // The StatusNotifierItem, made on first use.
    StatusNotifierItem &item();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Queues one TrayNotify for the action; further reports of the same action
    // (a press followed by its double click) arriving before it is delivered
    // are merged into it.
    void postNotify(int action);
    void trayLost();

    QString m_tip; // as the program gives it
    QIcon m_picture;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<StatusNotifierItem> m_item;
    // While the XEmbed icon is shown: whether its tray is still there.
    QTimer m_xembedCheck;
    bool m_notifyPending = false;
};
