// The real player on a real desktop: an X server (Xvfb), a window manager
// (openbox), a private session bus and a notification area, driven with the
// mouse and the keyboard through xdotool, heard through SDL's disk driver.
//
// VANTOR_E2E_DESKTOP picks the notification area:
//   trayer  (the default) the old X11 tray: the icon is a window embedded in
//           the tray (XEmbed);
//   xfce    XFCE's panel with its status tray plugin: the icon is a
//           StatusNotifierItem the panel draws, read over the session bus.
//
// On each, a track made at test time, its name holding characters that mean
// something in markup, is loaded through the file dialog by typing its path
// and played; every button and the wheel on the tray icon bring the window
// back, still minimised; the tray host killed while the window is in the tray
// brings it back too, and a host started again is used by the next minimise.
// On the X11 tray the volume bars' keys move the level heard in their own
// direction, and the conversion chooser opens as the active window with the
// keyboard focus on its first button.
//
// Every step waits on what the desktop shows (a window mapped, active or
// withdrawn, a bus name, the level heard), with generous bounds for a loaded
// machine.
#include "support/desktoptest.h"
#include "support/sniwire.h"
#include "support/testaudio.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>

namespace {

// Places on the main window, in pixels from its client area's top-left.
const QPoint kMinimise(280, 8);  // Image3
const QPoint kEject(174, 112);   // Image8
const QPoint kPlay(32, 104);     // Image1
const QPoint kOptions(234, 110); // Image9
const QString kMainTitle = QStringLiteral("^MP3 Vantor32 1\\.231$");
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
// Bounds for what a busy machine may take; a passing run is far quicker.
constexpr int kLong = 30000;
constexpr int kShort = 15000;

// XFCE's panel with one status tray, bottom right, as short as its icons.
const char kXfcePanelConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=900;y=740"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

} // namespace

class TestDesktopEndToEnd : public QObject {
    Q_OBJECT

    bool m_xfce = qEnvironmentVariable("VANTOR_E2E_DESKTOP") == QLatin1String("xfce");
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    Background m_bus, m_xserver, m_wm, m_trayHost, m_player;
    QString m_busAddress;
    QString m_diskFile;
    QString m_track;
    QString m_mainWindow;

    // Runs an X tool on the test's display; its output, or an empty string
    // when it failed or did not finish in time.
    QString x(const QString &program, const QStringList &arguments, int timeoutMs = kShort)
    {
        return runTool(m_env, program.toLatin1().constData(), arguments, timeoutMs);
    }
    QString xdotool(const QStringList &arguments, int timeoutMs = kShort) { return x("xdotool", arguments, timeoutMs); }

    // The first visible window whose title matches, waited for.
    QString waitForWindow(const QString &title, int timeoutMs = kLong)
    {
        return xdotool({"search", "--sync", "--onlyvisible", "--name", title}, timeoutMs).section('\n', 0, 0);
    }
    QString activeWindow() { return xdotool({"getactivewindow"}); }
    void click(const QString &window, QPoint at, const QStringList &how = {"1"})
    {
        xdotool(QStringList{"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click"}
                + how);
    }
    void keys(const QStringList &names, int repeat = 1)
    {
        xdotool(QStringList{"key", "--delay", "15", "--repeat", QString::number(repeat)} + names);
    }
    // The window's state as the window manager keeps it: "Normal", "Iconic",
    // or empty when the window is withdrawn (hidden).
    QString windowState(const QString &window)
    {
        const QString out = x("xprop", {"-id", window, "WM_STATE"});
        for (const char *state : {"Normal", "Iconic"})
            if (out.contains(QLatin1String("window state: ") + QLatin1String(state)))
                return QString::fromLatin1(state);
        return {};
    }
    bool viewable(const QString &window) { return x("xwininfo", {"-id", window}).contains("IsViewable"); }

    // --- the session bus of the test's desktop
    QDBusConnection bus() { return QDBusConnection::connectToBus(m_busAddress, QStringLiteral("e2e")); }
    bool onBus(const QString &name) { return bus().interface()->isServiceRegistered(name).value(); }
    // The player's StatusNotifierItem: its bus name while it is shown.
    QString statusNotifierItem()
    {
        const QString prefix = QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(m_player.process.processId());
        for (const QString &name : bus().interface()->registeredServiceNames().value())
            if (name.startsWith(prefix))
                return name;
        return {};
    }
    // The tooltip an item shows: title and description of its ToolTip property.
    QStringList statusNotifierToolTip(const QString &item)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
        const QDBusMessage reply = bus().call(get, QDBus::Block, kShort);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        const QDBusArgument arg = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        const auto [title, description] = readToolTip(arg);
        return {title, description};
    }

    // --- the tray icon, on either kind of tray
    // The X11 tray: the icon's window embedded in the tray host.
    QString embeddedIcon()
    {
        const QStringList candidates =
            xdotool({"search", "--onlyvisible", "--classname", "^mp3vantor32$"}).split('\n', Qt::SkipEmptyParts);
        for (const QString &w : candidates)
            if (w != m_mainWindow && x("xprop", {"-id", w, "_XEMBED_INFO"}).contains('='))
                return w;
        return {};
    }
    bool trayIconShown() { return m_xfce ? !statusNotifierItem().isEmpty() : !embeddedIcon().isEmpty(); }
    // XFCE's panel: its window, which draws the icons itself. The panel holds
    // only the status tray, as long as its icons, so with one icon in it the
    // icon sits in its middle.
    QString panelWindow()
    {
        return xdotool({"search", "--onlyvisible", "--classname", "^xfce4-panel$"}).section('\n', 0, 0);
    }
    QPoint panelMiddle(const QString &panel)
    {
        const QString geometry = xdotool({"getwindowgeometry", panel});
        const QString size = geometry.section("Geometry: ", 1).section('\n', 0, 0);
        return QPoint(size.section('x', 0, 0).toInt() / 2, size.section('x', 1, 1).toInt() / 2);
    }
    // Acts on the icon with the mouse as the user would.
    void clickTrayIcon(const QStringList &how)
    {
        if (!m_xfce) {
            click(embeddedIcon(), QPoint(6, 6), how);
            return;
        }
        // XFCE's panel hands the item only smooth scrolling, which a real
        // mouse's wheel makes and Xvfb's test pointer cannot: there the wheel
        // is the panel's own call, made as the panel makes it.
        if (how == QStringList{"4"} || how == QStringList{"5"}) {
            QDBusMessage scroll = QDBusMessage::createMethodCall(statusNotifierItem(), "/StatusNotifierItem",
                                                                 "org.kde.StatusNotifierItem", "Scroll");
            scroll << (how[0] == QLatin1String("4") ? -1 : 1) << QStringLiteral("vertical");
            QCOMPARE(bus().call(scroll, QDBus::Block, kShort).type(), QDBusMessage::ReplyMessage);
            return;
        }
        const QString panel = panelWindow();
        click(panel, panelMiddle(panel), how);
    }

    // Whether a menu is open on the screen, the program's or the panel's.
    bool menuShown()
    {
        const QStringList windows =
            xdotool({"search", "--onlyvisible", "--classname", "."}).split('\n', Qt::SkipEmptyParts);
        for (const QString &w : windows)
            if (x("xprop", {"-id", w, "_NET_WM_WINDOW_TYPE"}).contains("MENU"))
                return true;
        return false;
    }

    // --- the player's window
    // Brings the main window back to the front as a taskbar would.
    bool restoreMainWindow()
    {
        return waitFor(
            [&] {
                if (windowState(m_mainWindow) != QLatin1String("Normal") || activeWindow() != m_mainWindow)
                    xdotool({"windowactivate", "--sync", m_mainWindow});
                return windowState(m_mainWindow) == QLatin1String("Normal") && activeWindow() == m_mainWindow
                    && viewable(m_mainWindow);
            },
            kLong);
    }
    // Clicks a picture of the main window until the window it opens shows:
    // a click that came before the toolkit took in the window's return to
    // the screen is given again.
    QString clickForWindow(QPoint at, const QString &title)
    {
        QString opened;
        for (int attempt = 0; attempt < 3 && opened.isEmpty(); ++attempt) {
            if (!restoreMainWindow())
                return {};
            click(m_mainWindow, at);
            opened = waitForWindow(title, kShort);
        }
        return opened;
    }
    // Restored from its taskbar entry, then sent to the tray by its minimise
    // picture: the window withdrawn and the icon shown. A click that came
    // before the toolkit took in the window's return is given again.
    bool sendToTray()
    {
        if (!restoreMainWindow())
            return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(m_mainWindow, kMinimise);
            if (waitFor([&] { return windowState(m_mainWindow).isEmpty(); }, kShort))
                return waitFor([&] { return trayIconShown(); }, kLong);
            if (!restoreMainWindow())
                return false;
        }
        return false;
    }
    // Back from the tray: visible again, still minimised, as a taskbar entry;
    // the icon gone; the program running.
    bool backFromTray()
    {
        return waitFor([&] { return windowState(m_mainWindow) == QLatin1String("Iconic"); }, kLong)
            && waitFor([&] { return !trayIconShown(); }, kLong) && m_player.process.state() == QProcess::Running;
    }

    // The level heard lately: the RMS of the last tenth of a second written by
    // the disk driver, once half a second more has been written, so that what
    // was queued before a change has played out.
    double levelHeard()
    {
        const qint64 before = QFileInfo(m_diskFile).size();
        if (!waitFor([&] { return QFileInfo(m_diskFile).size() >= before + 44100 * 4 / 2; }, kLong))
            return -1;
        const std::vector<int16_t> samples = testaudio::readRaw16(m_diskFile);
        const qint64 frames = qint64(samples.size()) / 2;
        if (frames < 4410)
            return -1;
        return testaudio::rms(samples, 2, 0, frames - 4410, frames);
    }

    bool startTrayHost()
    {
        m_trayHost.process.setProcessEnvironment(m_env);
        m_trayHost.process.setProcessChannelMode(QProcess::MergedChannels);
        // Seldom, on a loaded machine, the tray host never comes up: it is
        // started a second time before the test gives up.
        for (int attempt = 0; attempt < 2; ++attempt) {
            m_trayHost.stop();
            if (m_xfce) {
                m_trayHost.process.start(tool("xfce4-panel"), {});
                // The status tray runs in a process of its own, which puts the watcher on the bus.
                if (waitFor([&] { return onBus(kWatcher) && !panelWindow().isEmpty(); }, kLong))
                    return true;
            } else {
                m_trayHost.process.start(tool("trayer"),
                                         {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                                          "100", "--heighttype", "pixel", "--height", "40"});
                if (!waitForWindow("^panel$").isEmpty())
                    return true;
            }
        }
        qWarning() << "tray host" << (m_trayHost.process.state() == QProcess::Running ? "runs" : "ended")
                   << m_trayHost.process.readAll();
        return false;
    }
    void killTrayHost()
    {
        m_trayHost.process.kill();
        m_trayHost.process.waitForFinished(kShort);
        if (m_xfce) // the status tray's own process goes with the panel's connection
            QVERIFY(waitFor([&] { return !onBus(kWatcher); }, kLong));
    }

private slots:
    void initTestCase()
    {
        QStringList needed{"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "dbus-daemon"};
        needed << (m_xfce ? "xfce4-panel" : "trayer");
        for (const QString &program : needed)
            if (tool(program.toLatin1().constData()).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(program)));
        QVERIFY(m_dir.isValid());
        m_env = QProcessEnvironment::systemEnvironment();
        // The desktop's settings (XFCE's panel layout) live in the test's folder.
        const QString config = m_dir.filePath("config");
        m_env.insert("XDG_CONFIG_HOME", config);
        m_env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
        m_env.remove("SESSION_MANAGER");
        if (m_xfce) {
            QVERIFY(QDir().mkpath(config + "/xfce4/xfconf/xfce-perchannel-xml"));
            QFile panel(config + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml");
            QVERIFY(panel.open(QIODevice::WriteOnly));
            panel.write(kXfcePanelConfig);
        }

        // A session bus of the desktop's own: it names its address. Services it
        // starts (XFCE's settings daemon) inherit the environment above.
        m_bus.process.setProcessEnvironment(m_env);
        m_bus.process.start(tool("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(m_bus.process.waitForStarted());
        QVERIFY(waitFor([&] { return m_bus.process.canReadLine(); }, kLong));
        m_busAddress = QString::fromLatin1(m_bus.process.readLine()).trimmed();
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        QVERIFY(bus().isConnected());

        // An X server on a display no one else uses: it names the display it took.
        m_xserver.process.start(tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QVERIFY(m_xserver.process.waitForStarted());
        QVERIFY(waitFor([&] { return m_xserver.process.canReadLine(); }, kLong));
        const QString display = QLatin1Char(':') + QString::fromLatin1(m_xserver.process.readLine()).trimmed();
        m_env.insert("DISPLAY", display);

        m_wm.process.setProcessEnvironment(m_env);
        m_wm.process.start(tool("openbox"), {});
        QVERIFY(waitFor([&] { return x("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); }));
        QVERIFY(startTrayHost());

        // Its name holds what means something in markup, and a blank.
        m_track = m_dir.filePath("tone & it's <b>bold<b> track.mp3");
        QVERIFY(testaudio::encodeSineMp3(m_track, 44100, 2, 60.0, 128, false, true, 0.5).ok);
        m_diskFile = m_dir.filePath("heard.raw");

        QProcessEnvironment player = m_env;
        player.insert("QT_QPA_PLATFORM", "xcb");
        player.insert("SDL_AUDIODRIVER", "disk");
        player.insert("SDL_DISKAUDIOFILE", m_diskFile);
        m_player.process.setProcessEnvironment(player);
        m_player.process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_player.process.start(QStringLiteral(VANTOR_PLAYER), {});
        QVERIFY(m_player.process.waitForStarted());
        m_mainWindow = waitForWindow(kMainTitle);
        QVERIFY(!m_mainWindow.isEmpty());
        // Every window the program shows becomes the active one.
        QVERIFY(waitFor([&] { return activeWindow() == m_mainWindow; }, kLong));
    }

    void cleanupTestCase()
    {
        m_player.stop();
        m_trayHost.stop();
        m_wm.stop();
        m_xserver.stop();
        m_bus.stop();
    }

    void loadAndPlayATrack()
    {
        const QString dialog = clickForWindow(kEject, "^Open$|^Load MP3$|Open");
        QVERIFY(!dialog.isEmpty());
        QVERIFY(waitFor([&] { return activeWindow() == dialog && viewable(dialog); }, kLong));
        // The path goes into the file name box, reached by its label's key
        // (Alt+N) wherever the focus is; Enter confirms. On a loaded machine
        // the dialog may take a key before its box is ready: then once more,
        // the box's text replaced.
        bool loaded = false;
        for (int attempt = 0; attempt < 3 && !loaded; ++attempt) {
            if (activeWindow() != dialog) // a message about a name that came out wrong
                keys({"Return"});
            keys({"alt+n", "ctrl+a"});
            xdotool({"type", "--delay", "5", m_track});
            keys({"Return"});
            loaded = waitFor([&] { return activeWindow() == m_mainWindow && !viewable(dialog); }, kLong);
        }
        QVERIFY(loaded);

        click(m_mainWindow, kPlay);
        QVERIFY(waitFor([&] { return levelHeard() > 1000; }, kLong));
    }

    // The tooltip names the track exactly, whatever its name holds.
    void trayTipNamesTheTrack()
    {
        if (!m_xfce)
            QSKIP("the X11 tray's tooltip is drawn by the toolkit from the tip (tst_components reads it as drawn)");
        QVERIFY(sendToTray());
        QStringList tip;
        QVERIFY(waitFor([&] { return !(tip = statusNotifierToolTip(statusNotifierItem())).isEmpty(); }, kLong));
        // The host shows the title as plain text, and a description under it.
        QCOMPARE(tip.value(0), "MP3 Vantor32 - " + m_track);
        QCOMPARE(tip.value(1), QString());
        clickTrayIcon({"1"});
        QVERIFY(backFromTray());
    }

    // Command1 holds the focus; Tab reaches VScroll1, then HScroll1.
    void volumeKeysMoveTheLevelTheirWay()
    {
        if (m_xfce)
            QSKIP("the volume keys do not depend on the desktop: walked on the X11 tray's run");
        QVERIFY2(m_player.process.state() == QProcess::Running, "the player has ended");
        QVERIFY(restoreMainWindow());
        keys({"Tab"}, 2);
        keys({"End"}); // HScroll1 at 100
        const double full = levelHeard();
        keys({"Left"}, 40); // 60
        const double sixty = levelHeard();
        QVERIFY2(sixty < 0.8 * full, qPrintable(QStringLiteral("%1 after Left, %2 before").arg(sixty).arg(full)));
        keys({"Right"}, 20); // 80
        const double eighty = levelHeard();
        QVERIFY2(eighty > 1.2 * sixty, qPrintable(QStringLiteral("%1 after Right, %2 before").arg(eighty).arg(sixty)));
        keys({"Page_Up"}); // 70
        const double seventy = levelHeard();
        QVERIFY2(seventy < 0.9 * eighty,
                 qPrintable(QStringLiteral("%1 after Page Up, %2 before").arg(seventy).arg(eighty)));

        keys({"shift+Tab"}); // VScroll1 at 75: its value grows downward
        keys({"Up"}, 45);    // 30
        const double thirty = levelHeard();
        QVERIFY2(thirty < 0.5 * seventy, qPrintable(QStringLiteral("%1 after Up, %2 before").arg(thirty).arg(seventy)));
        keys({"Down"}, 20); // 50
        const double fifty = levelHeard();
        QVERIFY2(fifty > 1.5 * thirty, qPrintable(QStringLiteral("%1 after Down, %2 before").arg(fifty).arg(thirty)));
        keys({"Page_Down"}); // 70
        QVERIFY(levelHeard() > 1.5 * fifty);
        keys({"Home"}); // 0
        QCOMPARE(levelHeard(), 0.0);
        keys({"End"}); // 100
        QVERIFY(levelHeard() > 0.9 * full);
    }

    void everyActionOnTheTrayIconBringsTheWindowBack_data()
    {
        QTest::addColumn<QStringList>("action");
        QTest::newRow("right button") << QStringList{"3"};
        QTest::newRow("left button") << QStringList{"1"};
        QTest::newRow("middle button") << QStringList{"2"};
        QTest::newRow("double click") << QStringList{"--repeat", "2", "--delay", "60", "1"};
        QTest::newRow("wheel up") << QStringList{"4"};
        QTest::newRow("wheel down") << QStringList{"5"};
        QTest::newRow("right button again") << QStringList{"3"};
    }

    void everyActionOnTheTrayIconBringsTheWindowBack()
    {
        QFETCH(QStringList, action);
        QVERIFY2(m_player.process.state() == QProcess::Running, "the player has ended");
        QVERIFY(sendToTray());
        clickTrayIcon(action);
        QVERIFY(backFromTray());
        // No menu stays behind: XFCE's panel shows the item's menu on the
        // right button, and it goes with the icon.
        QVERIFY(waitFor([&] { return !menuShown(); }, kShort));
    }

    // The tray host killed while the window is in the tray: no one could
    // bring it back from there, so it comes back by itself. A host started
    // again takes the next minimise.
    void trayHostGoneBringsTheWindowBack()
    {
        QVERIFY2(m_player.process.state() == QProcess::Running, "the player has ended");
        QVERIFY(sendToTray());
        killTrayHost();
        QVERIFY(waitFor([&] { return windowState(m_mainWindow) == QLatin1String("Iconic"); }, kLong));
        QCOMPARE(m_player.process.state(), QProcess::Running);

        QVERIFY(startTrayHost());
        QVERIFY(sendToTray());
        clickTrayIcon({"1"});
        QVERIFY(backFromTray());
    }

    void chooserOpensWithTheFocus()
    {
        if (m_xfce)
            QSKIP("the chooser does not depend on the tray: walked on the X11 tray's run");
        QVERIFY2(m_player.process.state() == QProcess::Running, "the player has ended");
        const QString chooser = clickForWindow(kOptions, "^Audio Conversion Selection\\.\\.\\.$");
        QVERIFY(!chooser.isEmpty());
        QVERIFY(waitFor([&] { return activeWindow() == chooser; }, kLong));
        // The focus is on "MP3-to-WAV": Space presses it, and the converter
        // window opens in the chooser's place, active in its turn.
        keys({"space"});
        QVERIFY(waitFor([&] { return windowState(chooser).isEmpty(); }, kLong));
        const QString converter = waitForWindow("^MP3 ");
        QVERIFY(!converter.isEmpty());
        QVERIFY(waitFor([&] { return activeWindow() != chooser && activeWindow() != m_mainWindow; }, kLong));
        QCOMPARE(m_player.process.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestDesktopEndToEnd)
#include "tst_desktop_e2e.moc"
