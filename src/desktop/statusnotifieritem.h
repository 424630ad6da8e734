#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QDBusServiceWatcher;

// An icon in a StatusNotifierItem host: the notification area of KDE Plasma,
// XFCE's panel, waybar and GNOME's AppIndicator extension, reached over the
// session bus through the host's org.kde.StatusNotifierWatcher.
//
// Every way a host lets the user act on the icon comes out as acted():
// Activate (left button), SecondaryActivate (middle button), ContextMenu and
// Scroll (the wheel), and the item's menu being opened, which is how hosts
// that show an item's menu themselves (XFCE's panel) report the right button.
// The menu holds one entry, which acts the same way when chosen.
//
// The tooltip's title is the tip itself: the protocol reads the title as
// plain text (only the description may carry markup), so the host shows the
// tip as given, whatever characters a path holds.
//
// Each shown icon has a private bus connection of its own, named after the
// process; hiding the icon closes it, which takes the icon from every host.
// Everything runs on the user-interface thread.
class StatusNotifierItem final : public QObject {
    Q_OBJECT
public:
    // The reasons acted() gives, in QSystemTrayIcon's numbering.
    enum Reason { Scrolled = 0, Menu = 1, Activated = 3, SecondaryActivated = 4 };

    explicit StatusNotifierItem(QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a watcher is on the session bus to show an item.
    static bool hostPresent();

    void setToolTip(const QString &tip);
    void setIcon(const QIcon &icon);
    // Registers the item with the watcher; false when there is none.
    bool show();
    void hide();
    bool isShown() const { return m_connection != nullptr; }

    // The bus name the item is reached by while shown.
    QString serviceName() const { return m_serviceName; }

    // Read by the bus adaptors.
    QString toolTip() const { return m_tip; }
    const QIcon &icon() const { return m_icon; }

signals:
    void acted(int reason);
    // The watcher left the bus while the item was shown, or refused it: no
    // host shows it now.
    void hostLost();
    // Relayed to the bus.
    void toolTipChanged();
    void iconChanged();

private:
    QString m_tip;
    QIcon m_icon;
    QString m_serviceName;
    std::unique_ptr<QDBusConnection> m_connection;
    QObject *m_itemObject = nullptr; // exported at /StatusNotifierItem
    QObject *m_menuObject = nullptr; // exported at /MenuBar
    QDBusServiceWatcher *m_watcherWatch = nullptr;
};
