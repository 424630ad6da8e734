#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

// The tray control (`sys1`): an icon with a tooltip in the notification area.
class TrayControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayControl() override = default;

    // The actions setTrayAction() takes.
    enum Action : qint16 {
        AddIcon = 0,    // put the icon into the notification area
        RemoveIcon = 2, // take it out
    };
    virtual void setTrayAction(qint16 action) = 0;
    virtual void setTrayTip(const QString &tip) = 0;
    // The icon to show (handed over as an icon rather than a numeric handle).
    virtual void setTrayIcon(const QIcon &icon) = 0;
    // Whether the desktop has a notification area to put the icon into.
    virtual bool isAvailable() const = 0;

signals:
    // Raised on every user action on the icon; the argument tells which action.
    void TrayNotify(int action);
};
