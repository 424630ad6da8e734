// The tray on a StatusNotifierItem host, seen from the host's side of a private
// session bus (the test runs under dbus-run-session): a watcher of the test's
// own takes the item's registration, reads its properties and calls its
// methods as XFCE's panel, waybar or Plasma do.
#include "desktop/systemtray.h"
#include "support/sniwire.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QMap>
#include <QtEndian>
#include <QTest>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// The host's watcher: it only notes which items registered.
class FakeWatcher : public QObject, public QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
public:
    QStringList registered;
    bool refuse = false;
    bool start()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerObject("/StatusNotifierWatcher", this, QDBusConnection::ExportScriptableSlots)
            && bus.registerService(kWatcher);
    }
    void stop()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(kWatcher);
        bus.unregisterObject("/StatusNotifierWatcher");
    }
public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service)
    {
        registered << service;
        if (refuse)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not here"));
    }
};

QIcon redIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter(&pixmap).fillRect(8, 8, 16, 16, QColor(255, 0, 0));
    return QIcon(pixmap);
}

// An icon drawn for two ratios, as the program's are: a red square at 1x, a
// blue one at 2x, each with a transparent border.
QIcon iconDrawnTwice()
{
    QIcon icon;
    for (const auto &[ratio, colour] : {std::pair{1, QColor(255, 0, 0)}, std::pair{2, QColor(0, 0, 255)}}) {
        QPixmap pixmap(32 * ratio, 32 * ratio);
        pixmap.fill(Qt::transparent);
        QPainter(&pixmap).fillRect(8 * ratio, 8 * ratio, 16 * ratio, 16 * ratio, colour);
        pixmap.setDevicePixelRatio(ratio);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The pictures of an IconPixmap property: ARGB in network order, by width.
QMap<int, QImage> readPixmaps(const QDBusArgument &arg)
{
    QMap<int, QImage> pictures;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w, h;
        QByteArray data;
        arg.beginStructure();
        arg >> w >> h >> data;
        arg.endStructure();
        if (w <= 0 || h <= 0 || data.size() != w * h * 4)
            return {};
        QImage image(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, qFromBigEndian<quint32>(data.constData() + (y * w + x) * 4));
        pictures.insert(w, image);
    }
    arg.endArray();
    return pictures;
}

QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                  const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::BlockWithGui, 5000);
}

QVariant itemProperty(const QString &service, const QString &name)
{
    const QDBusMessage reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                    {kItemInterface, name});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

bool onBus(const QString &service)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value();
}

} // namespace

class TestStatusNotifier : public QObject {
    Q_OBJECT

    FakeWatcher m_watcher;

    // Puts the tray's icon in and returns the name the host reaches it by.
    QString addIcon(SystemTray &tray)
    {
        m_watcher.registered.clear();
        tray.setTrayAction(TrayControl::AddIcon);
        if (!QTest::qWaitFor([&] { return !m_watcher.registered.isEmpty(); }, 10000))
            return {};
        return m_watcher.registered.constFirst();
    }

private slots:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: run under dbus-run-session (the package dbus, scripts/setup.sh installs it)");
        QVERIFY(m_watcher.start());
    }

    // The title is the whole tip; the protocol reads it as plain text, so it
    // goes over unchanged, with no description that a host would add below it.
    void toolTipIsTheTip_data()
    {
        QTest::addColumn<QString>("tip");
        QTest::newRow("before a load") << "MP3 Vantor32";
        QTest::newRow("markup characters") << "MP3 Vantor32 - /m/Tom & Jerry's <b>best</b> &amp; co.mp3";
        QTest::newRow("runs of blanks") << "MP3 Vantor32 - /m/two  blanks.mp3";
        QTest::newRow("non-Latin") << QString::fromUtf8("MP3 Vantor32 - /m/Ünïcödé 歌.mp3");
    }

    void toolTipIsTheTip()
    {
        QFETCH(QString, tip);
        SystemTray tray;
        tray.setTrayIcon(redIcon());
        tray.setTrayTip("MP3 Vantor32");
        QVERIFY(tray.isAvailable());
        const QString item = addIcon(tray);
        QVERIFY(!item.isEmpty());
        // Changed while shown, as a load does while the window is in the tray.
        tray.setTrayTip(tip);

        const QVariant value = itemProperty(item, "ToolTip");
        QVERIFY(value.canConvert<QDBusArgument>());
        const QDBusArgument arg = value.value<QDBusArgument>();
        QCOMPARE(arg.currentSignature(), QStringLiteral("(sa(iiay)ss)"));
        const auto [title, description] = readToolTip(arg);
        QCOMPARE(title, tip);
        QCOMPARE(description, QString());
    }

    // The picture goes over as ARGB pixels in network order, among them at 32 x 32.
    void iconGoesOverAsPixels()
    {
        SystemTray tray;
        tray.setTrayIcon(redIcon());
        const QString item = addIcon(tray);
        QVERIFY(!item.isEmpty());
        const QDBusArgument arg = itemProperty(item, "IconPixmap").value<QDBusArgument>();
        QCOMPARE(arg.currentSignature(), QStringLiteral("a(iiay)"));
        bool found = false;
        arg.beginArray();
        while (!arg.atEnd()) {
            int w, h;
            QByteArray data;
            arg.beginStructure();
            arg >> w >> h >> data;
            arg.endStructure();
            QCOMPARE(data.size(), w * h * 4);
            if (w == 32 && h == 32) {
                found = true;
                const auto at = [&](int x, int y) { return data.mid((y * 32 + x) * 4, 4); };
                QCOMPARE(at(16, 16), QByteArray("\xff\xff\x00\x00", 4)); // opaque red
                QCOMPARE(at(1, 1).at(0), '\0');                          // transparent
            }
        }
        arg.endArray();
        QVERIFY(found);
    }

    // A host on a screen scaled by 2 draws a 22-pixel icon with 44 pixels
    // and enlarges a smaller picture into a blur: the item offers pictures
    // for the scaled sizes, each from the drawing for its ratio.
    void scaledHostsFindPicturesDrawnForThem_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("22 at 1") << 22 << qRgb(255, 0, 0);
        QTest::newRow("32 at 1") << 32 << qRgb(255, 0, 0);
        QTest::newRow("22 at 2") << 44 << qRgb(0, 0, 255);
        QTest::newRow("24 at 2") << 48 << qRgb(0, 0, 255);
        QTest::newRow("32 at 2") << 64 << qRgb(0, 0, 255);
    }

    void scaledHostsFindPicturesDrawnForThem()
    {
        QFETCH(int, side);
        QFETCH(QRgb, colour);
        SystemTray tray;
        tray.setTrayIcon(iconDrawnTwice());
        const QString item = addIcon(tray);
        QVERIFY(!item.isEmpty());
        const QMap<int, QImage> pictures = readPixmaps(itemProperty(item, "IconPixmap").value<QDBusArgument>());
        QStringList widths;
        for (int w : pictures.keys())
            widths << QString::number(w);
        QVERIFY2(pictures.contains(side), qPrintable(QStringLiteral("pictures %1 wide").arg(widths.join(", "))));
        const QImage picture = pictures.value(side);
        QCOMPARE(picture.height(), side);
        QCOMPARE(picture.pixel(side / 2, side / 2), colour | 0xFF000000u);
        QCOMPARE(qAlpha(picture.pixel(1, 1)), 0);
    }

    // Every way a host reports the user's action: the buttons, the wheel, and
    // the item's menu being opened (XFCE's panel shows an item's menu on the
    // right button instead of calling ContextMenu) or its entry chosen.
    void everyActionRestores_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        const QString item = "/StatusNotifierItem", menu = "/MenuBar";
        QTest::newRow("left button") << item << kItemInterface << "Activate" << QVariantList{10, 10};
        QTest::newRow("middle button") << item << kItemInterface << "SecondaryActivate" << QVariantList{10, 10};
        QTest::newRow("right button") << item << kItemInterface << "ContextMenu" << QVariantList{10, 10};
        QTest::newRow("wheel") << item << kItemInterface << "Scroll" << QVariantList{-1, QString("vertical")};
        QTest::newRow("menu about to show") << menu << kMenuInterface << "AboutToShow" << QVariantList{0};
        QTest::newRow("menu opened") << menu << kMenuInterface << "Event"
                                     << QVariantList{0, QString("opened"), QVariant::fromValue(QDBusVariant(QString())),
                                                     0u};
        QTest::newRow("menu entry chosen")
            << menu << kMenuInterface << "Event"
            << QVariantList{1, QString("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u};
    }

    void everyActionRestores()
    {
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        SystemTray tray;
        int notified = 0;
        connect(&tray, &TrayControl::TrayNotify, &tray, [&] {
            ++notified;
            tray.setTrayAction(TrayControl::RemoveIcon);
        });
        const QString item = addIcon(tray);
        QVERIFY(!item.isEmpty());
        QVERIFY(onBus(item));
        const QDBusMessage reply = call(item, path, interface, method, arguments);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(notified, 1);
        // The icon leaves every host with its bus name.
        QTRY_VERIFY(!onBus(item));
        QTest::qWait(20);
        QCOMPARE(notified, 1);
    }

    // The menu hosts find holds an entry, so none shows an empty one.
    void menuHasOneEntry()
    {
        SystemTray tray;
        const QString item = addIcon(tray);
        QVERIFY(!item.isEmpty());
        QCOMPARE(itemProperty(item, "Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
        QCOMPARE(itemProperty(item, "ItemIsMenu").toBool(), false);
        const QDBusMessage reply = call(item, "/MenuBar", kMenuInterface, "GetLayout", {0, -1, QStringList()});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.signature(), QStringLiteral("u(ia{sv}av)"));
        const QDBusArgument layout = reply.arguments().value(1).value<QDBusArgument>();
        int rootId = -1;
        QVariantMap rootProperties;
        QList<QVariantMap> children;
        layout.beginStructure();
        layout >> rootId >> rootProperties;
        layout.beginArray();
        while (!layout.atEnd()) {
            QDBusVariant child;
            layout >> child;
            const QDBusArgument c = child.variant().value<QDBusArgument>();
            int id;
            QVariantMap properties;
            c.beginStructure();
            c >> id >> properties;
            c.endStructure();
            children << properties;
        }
        layout.endArray();
        layout.endStructure();
        QCOMPARE(rootId, 0);
        QCOMPARE(children.size(), 1);
        QVERIFY(!children[0].value("label").toString().isEmpty());
    }

    // The host goes while the icon is in it: the window is called back, and
    // the next minimise uses a host that came back.
    void hostGoneCallsTheWindowBack()
    {
        SystemTray tray;
        QSignalSpy notified(&tray, &TrayControl::TrayNotify);
        const QString item = addIcon(tray);
        QVERIFY(!item.isEmpty());
        m_watcher.stop();
        QTRY_COMPARE(notified.size(), 1);
        QCOMPARE(notified[0][0].toInt(), int(SystemTray::TrayLost));
        QTRY_VERIFY(!onBus(item));
        // Under the offscreen platform there is no XEmbed tray to fall back to.
        QVERIFY(!tray.isAvailable());
        tray.setTrayAction(TrayControl::RemoveIcon);

        QVERIFY(m_watcher.start());
        QVERIFY(tray.isAvailable());
        const QString again = addIcon(tray);
        QVERIFY(!again.isEmpty());
        QVERIFY(onBus(again));
        tray.setTrayAction(TrayControl::RemoveIcon);
        QTRY_VERIFY(!onBus(again));
        QTest::qWait(50);
        QCOMPARE(notified.size(), 1);
    }

    // A watcher that refuses the item shows it nowhere: the window comes back.
    void refusedItemCallsTheWindowBack()
    {
        SystemTray tray;
        QSignalSpy notified(&tray, &TrayControl::TrayNotify);
        m_watcher.refuse = true;
        const QString item = addIcon(tray);
        m_watcher.refuse = false;
        QVERIFY(!item.isEmpty());
        QTRY_COMPARE(notified.size(), 1);
        QCOMPARE(notified[0][0].toInt(), int(SystemTray::TrayLost));
        QTRY_VERIFY(!onBus(item));
    }

    // Removed by the program, the icon does not count as a lost host.
    void removedIconIsNotALostHost()
    {
        SystemTray tray;
        QSignalSpy notified(&tray, &TrayControl::TrayNotify);
        QVERIFY(!addIcon(tray).isEmpty());
        tray.setTrayAction(TrayControl::RemoveIcon);
        m_watcher.stop();
        QTest::qWait(200);
        QCOMPARE(notified.size(), 0);
        QVERIFY(m_watcher.start());
    }
};

QTEST_MAIN(TestStatusNotifier)
#include "tst_statusnotifier.moc"
