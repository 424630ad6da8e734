#include "desktop/systemtray.h"

#include "desktop/statusnotifieritem.h"

#include <QEvent>

namespace {

// The toolkit's XEmbed icon reads its tip as rich text whenever it looks like
// markup; a path is plain text, so it goes over escaped, on one line, its
// blanks kept.
QString xembedTip(const QString &tip)
{
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(tip.toHtmlEscaped());
}

} // namespace

SystemTray::SystemTray(QObject *parent) : TrayControl(parent)
{
    // The toolkit follows the tray's selection owner itself; this only tells
    // that it has gone. Once a second, and only while the icon is in the tray.
    m_xembedCheck.setInterval(1000);
    connect(&m_xembedCheck, &QTimer::timeout, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            trayLost();
    });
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
        m_icon->setToolTip(xembedTip(m_tip));
        connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { postNotify(int(reason)); });
        connect(m_icon.get(), &QSystemTrayIcon::messageClicked, this, [this] { postNotify(0); });
        // The wheel over the icon reaches the icon object as an event, not as an activation.
        m_icon->installEventFilter(this);
    }
    return *m_icon;
}

StatusNotifierItem &SystemTray::item()
{
    if (!m_item) {
        m_item = std::make_unique<StatusNotifierItem>();
        m_item->setToolTip(m_tip);
        m_item->setIcon(m_picture);
        connect(m_item.get(), &StatusNotifierItem::acted, this, &SystemTray::postNotify);
        connect(m_item.get(), &StatusNotifierItem::hostLost, this, &SystemTray::trayLost);
    }
    return *m_item;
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

void SystemTray::trayLost()
{
    m_xembedCheck.stop();
    if (m_item)
        m_item->hide();
    if (m_icon)
        m_icon->hide();
    postNotify(TrayLost);
}

void SystemTray::setTrayAction(qint16 action)
{
    if (action == AddIcon) {
        if (StatusNotifierItem::hostPresent()) {
            if (m_icon)
                m_icon->hide();
            // A bus that refuses the item leaves no way back from the tray.
            if (!item().show())
                postNotify(TrayLost);
        } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
            if (m_item)
                m_item->hide();
            icon().show();
            m_xembedCheck.start();
        }
    } else if (action == RemoveIcon) {
        m_xembedCheck.stop();
        if (m_item)
            m_item->hide();
        if (m_icon)
            m_icon->hide();
    }
}

void SystemTray::setTrayTip(const QString &tip)
{
    m_tip = tip;
    if (m_icon)
        m_icon->setToolTip(xembedTip(tip));
    if (m_item)
        m_item->setToolTip(tip);
}

void SystemTray::setTrayIcon(const QIcon &picture)
{
    m_picture = picture;
    if (m_icon)
        m_icon->setIcon(picture);
    if (m_item)
        m_item->setIcon(picture);
}

bool SystemTray::isAvailable() const
{
    return StatusNotifierItem::hostPresent() || QSystemTrayIcon::isSystemTrayAvailable();
}
