// The real player on Wayland compositors, run headless with software
// rendering, on a private D-Bus: weston, where Qt draws the title bar
// itself (client-side decorations) and a maximised window must fill the size
// the compositor gives; and sway with waybar's StatusNotifierItem tray, where
// the compositor draws the title bar, on an output scaled by 2. sway refuses to run as root: as root the
// test runs the compositors and the player as an ordinary user (nobody), from
// a world-readable copy of the built program.
//
// A headless compositor has no pointer, so what a click would do is done from
// inside the player by a plugin (support/commanddriver); the tray icon is
// acted on over D-Bus as a StatusNotifierItem host does, and the compositors
// are asked over their own channels (sway's IPC).
#include "support/desktoptest.h"
#include "support/testaudio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#include <unistd.h>

namespace {

const char *const kAppId = "org.vantor32.Mp3Vantor32";
const QSize kMainSize(304, 129);
const uid_t kOrdinaryUser = 65534; // nobody, on every Debian system
const int kTrayIconSize = 21;      // waybar's tray, in the output's logical pixels

} // namespace

class TestWaylandEndToEnd : public QObject {
    Q_OBJECT

    bool m_asRoot = geteuid() == 0;
    // In /tmp, which every user can reach, and short: the compositors'
    // sockets lie beneath it, and a socket's path is at most 107 bytes.
    QTemporaryDir m_dir{QStringLiteral("/tmp/tst_wayland_e2e-XXXXXX")};
    QString m_runtime; // XDG_RUNTIME_DIR of the session
    QString m_player;  // the copy of the program
    QString m_plugins; // holding the command driver
    QString m_track;
    QString m_heard;                                   // what SDL's disk driver writes
    QString m_tip = QStringLiteral("MP3 Vantor32 - "); // the tray icon's tooltip, no track loaded
    QProcessEnvironment m_env;
    Background m_bus, m_sway, m_bar, m_weston, m_app;

    void runAsUser(QProcess &process, const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
        if (m_asRoot)
            process.start(tool("setpriv"),
                          QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", program} + arguments);
        else
            process.start(program, arguments);
    }
    // Runs a short command in the session; its output, or nothing when it
    // failed or did not finish in time.
    std::optional<QString> run(const char *program, const QStringList &arguments, const QProcessEnvironment &env)
    {
        QProcess p;
        runAsUser(p, tool(program), arguments, env);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(1000);
            return {};
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    std::optional<QString> dbus(const QStringList &arguments)
    {
        return run("dbus-send", QStringList{"--session", "--print-reply", "--reply-timeout=5000"} + arguments, m_env);
    }
    std::optional<QString> swaymsg(const QStringList &arguments) { return run("swaymsg", arguments, m_env); }
    // Keys through a virtual keyboard, which the compositor announces to the
    // player on its own time: they follow after half a second.
    bool type(const QStringList &keys) { return run("wtype", QStringList{"-s", "500"} + keys, m_env).has_value(); }

    // A directory the session's user owns, beneath the test's own.
    QString userDirectory(const QString &name, QFile::Permissions mode)
    {
        const QString path = m_dir.filePath(name);
        if (!QDir().mkpath(path) || !QFile::setPermissions(path, mode))
            return {};
        if (m_asRoot && ::chown(QFile::encodeName(path).constData(), kOrdinaryUser, kOrdinaryUser) != 0)
            return {};
        return path;
    }
    static bool copyReadable(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        return QFile::copy(from, to)
            && QFile::setPermissions(to,
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                         | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }

    // The player, started in the session with the command driver loaded.
    void startPlayer(const QProcessEnvironment &session)
    {
        QProcessEnvironment env = session;
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("QT_PLUGIN_PATH", m_plugins);
        env.insert("QT_QPA_GENERIC_PLUGINS", "vantorcommands");
        env.insert("SDL_AUDIODRIVER", "disk");
        env.insert("SDL_DISKAUDIOFILE", m_heard);
        // Under AddressSanitizer, leaks are traced through the system's
        // libraries (built without frame pointers), where the suppressions
        // name what Qt's Wayland plugin keeps to the end.
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + QStringLiteral(":fast_unwind_on_malloc=0"));
        m_app.output.clear();
        m_app.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runAsUser(m_app.process, m_player, {}, env);
        QVERIFY(m_app.process.waitForStarted());
    }
    // Sends a command to the driver in the player; its answer.
    QString command(const QString &line, int timeoutMs = 10000)
    {
        if (m_app.process.state() != QProcess::Running)
            return QStringLiteral("the player has ended with exit code %1").arg(m_app.process.exitCode());
        m_app.process.write(line.toUtf8() + '\n');
        QString answer;
        waitFor(
            [&] {
                m_app.output += m_app.process.readAllStandardOutput();
                const qsizetype start = m_app.output.indexOf("driver: ");
                const qsizetype end = start < 0 ? -1 : m_app.output.indexOf('\n', start);
                if (end < 0)
                    return m_app.process.state() != QProcess::Running;
                answer = QString::fromUtf8(m_app.output.mid(start + 8, end - start - 8));
                m_app.output.remove(0, end + 1);
                return true;
            },
            timeoutMs);
        return answer;
    }
    QString mainState() { return command(QStringLiteral("state Form1")); }
    QString fixedAndShown()
    {
        return QStringLiteral("visible=1 minimised=0 maximised=0 size=%1x%2")
            .arg(kMainSize.width())
            .arg(kMainSize.height());
    }
    bool playerRunning() { return m_app.process.state() == QProcess::Running; }

    // The level heard lately: the RMS of the last tenth of a second written by
    // the disk driver, once what was queued before has played out; -1 when less
    // than that was written.
    double levelHeard()
    {
        QTest::qWait(500);
        const std::vector<int16_t> samples = testaudio::readRaw16(m_heard);
        const qint64 frames = qint64(samples.size()) / 2;
        if (frames < 4410)
            return -1;
        return testaudio::rms(samples, 2, 0, frames - 4410, frames);
    }

    // The player's window in sway's tree, or an empty object.
    QJsonObject swayWindow(const QString &title = QString())
    {
        const QRegularExpression titled(title.isEmpty() ? QStringLiteral("^MP3 Vantor32 ") : title);
        const QJsonDocument tree = QJsonDocument::fromJson(swaymsg({"-t", "get_tree"}).value_or(QString()).toUtf8());
        std::function<QJsonObject(const QJsonObject &)> find = [&](const QJsonObject &node) -> QJsonObject {
            if (node.value("app_id").toString() == QLatin1String(kAppId)
                && titled.match(node.value("name").toString()).hasMatch())
                return node;
            for (const char *children : {"nodes", "floating_nodes"})
                for (const QJsonValue &child : node.value(children).toArray())
                    if (QJsonObject found = find(child.toObject()); !found.isEmpty())
                        return found;
            return {};
        };
        return find(tree.object());
    }
    static QSize contentSize(const QJsonObject &window)
    {
        const QJsonObject rect = window.value("window_rect").toObject();
        return {rect.value("width").toInt(), rect.value("height").toInt()};
    }

    // The StatusNotifierItems the tray's watcher knows ("service/path").
    QStringList trayItems()
    {
        const QString reply = dbus({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
                                    "string:RegisteredStatusNotifierItems"})
                                  .value_or(QString());
        QStringList items;
        static const QRegularExpression string(QStringLiteral("string \"([^\"]+)\""));
        for (const QRegularExpressionMatch &m : string.globalMatch(reply))
            items << m.captured(1);
        return items;
    }

    bool startWaybar()
    {
        m_bar.stop();
        m_bar.process.setProcessChannelMode(QProcess::MergedChannels);
        runAsUser(m_bar.process, tool("waybar"),
                  {"--config", m_dir.filePath("waybar.json"), "--style", m_dir.filePath("waybar.css")}, m_env);
        return waitFor([&] {
            return dbus({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                         "string:org.kde.StatusNotifierWatcher"})
                .value_or(QString())
                .contains("boolean true");
        });
    }

private slots:
    void initTestCase()
    {
        QStringList needed = {"weston", "sway", "swaymsg", "waybar", "wtype", "dbus-daemon", "dbus-send"};
        if (m_asRoot)
            needed << "setpriv";
        for (const QString &name : needed)
            if (tool(name.toLatin1().constData()).isEmpty())
                QSKIP(qPrintable(name + QStringLiteral(" is not installed (scripts/setup.sh installs it)")));
        QVERIFY(m_dir.isValid());
        if (m_asRoot && !run("true", {}, QProcessEnvironment::systemEnvironment()))
            QSKIP("setpriv cannot run a program as an ordinary user here (no CAP_SETUID?)");
        QVERIFY(QFile::setPermissions(m_dir.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        m_runtime = userDirectory("run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString home = userDirectory("home", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString out = userDirectory(
            "out", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QVERIFY(!m_runtime.isEmpty() && !home.isEmpty() && !out.isEmpty());
        m_heard = out + QStringLiteral("/heard.raw");

        // The program as built, its audio module at the same place beside it,
        // and the driver, where the ordinary user can read them.
        m_player = m_dir.filePath("bin/mp3vantor32");
        QVERIFY(copyReadable(QStringLiteral(VANTOR_PLAYER), m_player));
        QVERIFY(copyReadable(QStringLiteral(VANTOR_AUDIO_MODULE),
                             QDir::cleanPath(m_dir.filePath("bin/" VANTOR_AUDIO_MODULE_DIR "/vantor_audio.so"))));
        m_plugins = m_dir.filePath("plugins");
        QVERIFY(copyReadable(QStringLiteral(VANTOR_COMMAND_DRIVER),
                             m_plugins + "/generic/" + QFileInfo(QStringLiteral(VANTOR_COMMAND_DRIVER)).fileName()));

        m_track = m_dir.filePath("tone & track.mp3");
        QVERIFY(testaudio::encodeSineMp3(m_track, 44100, 2, 60.0, 128, false, true, 0.5).ok);
        QVERIFY(QFile::setPermissions(m_track, QFile::ReadOwner | QFile::ReadOther));

        m_env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK",
                                 "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "QT_SCALE_FACTOR"})
            m_env.remove(name);
        // A sanitizer's suppression file may lie where the user cannot read it.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            static const QRegularExpression file(QStringLiteral("suppressions=([^:]+)"));
            QString options = m_env.value(name);
            if (const QRegularExpressionMatch m = file.match(options); m.hasMatch()) {
                const QString copy = m_dir.filePath(QStringLiteral("%1.supp").arg(QLatin1String(name)));
                QVERIFY(copyReadable(m.captured(1), copy));
                m_env.insert(name, options.replace(m.capturedStart(1), m.capturedLength(1), copy));
            }
        }
        m_env.insert("HOME", home);
        m_env.insert("XDG_RUNTIME_DIR", m_runtime);
        m_env.insert("XDG_CONFIG_HOME", home + "/.config");

        // A private session bus, as the session's user.
        const QString busAddress = QStringLiteral("unix:path=") + m_runtime + QStringLiteral("/bus");
        m_bus.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runAsUser(m_bus.process, tool("dbus-daemon"),
                  {"--session", "--nofork", "--nopidfile", "--address=" + busAddress, "--print-address=1"}, m_env);
        QVERIFY(m_bus.process.waitForStarted());
        QVERIFY(waitFor([&] { return m_bus.process.canReadLine(); }));
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(m_bus.process.readLine()).trimmed());
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_bar.stop();
        m_sway.stop();
        m_weston.stop();
        m_bus.stop();
    }

    // weston has no server-side decorations: the title bar is Qt's, with a
    // maximise button that asks the compositor to maximise the window whatever
    // its size limits, and weston ends a client whose next frame does not fill
    // the maximised size. The window is maximised for a frame and comes back.
    void westonMaximiseButtonKeepsTheWindowsFixed_data()
    {
        QTest::addColumn<QStringList>("opening"); // clicks that open the window
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("presses");
        QTest::newRow("main window") << QStringList{} << "Form1" << 1;
        QTest::newRow("main window again") << QStringList{} << "Form1" << 1;
        QTest::newRow("main window, double click") << QStringList{} << "Form1" << 2;
        QTest::newRow("conversion chooser") << QStringList{"Form1 Image9"} << "Form10" << 1;
        QTest::newRow("converter") << QStringList{"Form10 Command1"} << "Form5" << 1;
        // Decoding with no file chosen: the error is told in a message box.
        QTest::newRow("message box") << QStringList{"Form5 Command1"} << "QMessageBox" << 1;
    }

    void westonMaximiseButtonKeepsTheWindowsFixed()
    {
        QFETCH(QStringList, opening);
        QFETCH(QString, window);
        QFETCH(int, presses);
        if (m_weston.process.state() != QProcess::Running) {
            QProcessEnvironment env = m_env;
            m_weston.process.setProcessChannelMode(QProcess::MergedChannels);
            runAsUser(m_weston.process, tool("weston"),
                      {"--backend=headless-backend.so", "--socket=vantor-weston", "--idle-time=0", "--no-config",
                       "--width=1024", "--height=768"},
                      env);
            QVERIFY(m_weston.process.waitForStarted());
            QVERIFY2(waitFor([&] { return QFile::exists(m_runtime + "/vantor-weston"); }),
                     m_weston.process.readAll().constData());
            env.insert("WAYLAND_DISPLAY", "vantor-weston");
            startPlayer(env);
            QVERIFY(waitFor([&] { return mainState() == fixedAndShown(); }));
        }
        QVERIFY2(playerRunning(), "the player has ended");
        for (const QString &control : opening)
            QCOMPARE(command("click " + control), QStringLiteral("ok"));
        QVERIFY(waitFor([&] { return command("state " + window).startsWith("visible=1"); }));
        const QString fixed = command("state " + window);
        QVERIFY2(fixed.startsWith("visible=1 minimised=0 maximised=0 "), qPrintable(fixed));

        const int seen = command("maximised " + window).toInt();
        for (int i = 0; i < presses; ++i)
            QCOMPARE(command("maximise " + window), QStringLiteral("ok"));
        QVERIFY2(waitFor([&] { return !playerRunning() || command("maximised " + window).toInt() > seen; }),
                 "the compositor never maximised the window");
        QVERIFY2(waitFor([&] { return !playerRunning() || command("state " + window) == fixed; }),
                 qPrintable(command("state " + window)));
        QVERIFY2(playerRunning(),
                 qPrintable(QStringLiteral("the player ended with exit code %1").arg(m_app.process.exitCode())));
    }

    void westonClosesThePlayer()
    {
        QVERIFY2(playerRunning(), "the player has ended");
        m_app.stop();
        QCOMPARE(m_app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.process.exitCode(), 0);
        m_weston.stop();
    }

    void swayWithWaybar()
    {
        QFile conf(m_dir.filePath("sway.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(
            "xwayland disable\n"
            "output HEADLESS-1 resolution 2560x1600 scale 2\n");
        conf.close();
        QFile bar(m_dir.filePath("waybar.json"));
        QVERIFY(bar.open(QIODevice::WriteOnly));
        bar.write(QStringLiteral(R"({"layer": "top", "position": "bottom", "height": 30, "modules-right": ["tray"],
                                     "tray": {"icon-size": %1, "spacing": 4}})")
                      .arg(kTrayIconSize)
                      .toUtf8());
        bar.close();
        QFile style(m_dir.filePath("waybar.css"));
        QVERIFY(style.open(QIODevice::WriteOnly));
        style.write("* { font-family: sans-serif; font-size: 12px; }\n");
        style.close();
        for (const char *file : {"sway.conf", "waybar.json", "waybar.css"})
            QVERIFY(
                QFile::setPermissions(m_dir.filePath(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

        QProcessEnvironment env = m_env;
        env.insert("WLR_BACKENDS", "headless");
        env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
        env.insert("WLR_RENDERER", "pixman");
        m_sway.process.setProcessChannelMode(QProcess::MergedChannels);
        runAsUser(m_sway.process, tool("sway"), {"--config", m_dir.filePath("sway.conf")}, env);
        QVERIFY(m_sway.process.waitForStarted());
        // sway names its sockets after the first free display and its own process.
        QString display, ipc;
        QVERIFY2(waitFor([&] {
                     const QDir runtime(m_runtime);
                     const QStringList displays = runtime.entryList({"wayland-?"}, QDir::System);
                     const QStringList sockets = runtime.entryList({"sway-ipc.*.sock"}, QDir::System);
                     if (displays.isEmpty() || sockets.isEmpty())
                         return false;
                     display = displays.first();
                     ipc = runtime.filePath(sockets.first());
                     return true;
                 }),
                 m_sway.process.readAll().right(2000).constData());
        m_env.insert("WAYLAND_DISPLAY", display);
        m_env.insert("SWAYSOCK", ipc);
        QVERIFY(waitFor([&] { return swaymsg({"-t", "get_outputs"}).value_or(QString()).contains("HEADLESS-1"); }));
        QVERIFY2(startWaybar(), m_bar.process.readAll().right(2000).constData());

        startPlayer(m_env);
        QJsonObject window;
        QVERIFY(waitFor([&] { return !(window = swayWindow()).isEmpty(); }));
        // A native Wayland client named as the desktop entry, floating at its
        // fixed size (sway tiles only windows that can be resized).
        QCOMPARE(window.value("shell").toString(), QStringLiteral("xdg_shell"));
        QCOMPARE(window.value("name").toString(), QStringLiteral("MP3 Vantor32 " VANTOR_VERSION));
        QCOMPARE(window.value("type").toString(), QStringLiteral("floating_con"));
        QCOMPARE(contentSize(window), kMainSize);
        QCOMPARE(mainState(), fixedAndShown());
    }

    // Fullscreen by the compositor and back; maximise asked by the program.
    void swayKeepsTheWindowFixed()
    {
        QVERIFY2(playerRunning(), "the player has ended");
        const QString criteria = QStringLiteral("[app_id=\"%1\"]").arg(QLatin1String(kAppId));
        QVERIFY(swaymsg({criteria, "fullscreen", "enable"}));
        QVERIFY(waitFor([&] { return swayWindow().value("fullscreen_mode").toInt() == 1; }));
        QVERIFY(swaymsg({criteria, "fullscreen", "disable"}));
        QCOMPARE(command("maximise Form1"), QStringLiteral("ok"));
        QVERIFY2(waitFor([&] {
                     const QJsonObject w = swayWindow();
                     return w.value("fullscreen_mode").toInt() == 0 && contentSize(w) == kMainSize
                         && mainState() == fixedAndShown();
                 }),
                 qPrintable(mainState()));
        QVERIFY(playerRunning());
    }

    // Load and play a track, then pause.
    void swayLoadAndPlayATrack()
    {
        QVERIFY2(playerRunning(), "the player has ended");
        // The keyboard, as a virtual one the compositor adds to its seat: the
        // focus is on the "Load MP3" button; the path goes into the file
        // dialog's name box by its label's key. Keys sent before the player
        // has taken up the new keyboard are lost: each step is tried again
        // until what it does is seen.
        const QString dialogTitle = QStringLiteral("^(Load MP3|Open)$");
        QVERIFY(waitFor([&] { return swayWindow().value("focused").toBool(); }));
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            QVERIFY(type({"-k", "space"}));
            opened = waitFor([&] { return swayWindow(dialogTitle).value("focused").toBool(); }, 5000);
        }
        QVERIFY2(opened, "no file dialog");
        bool loaded = false;
        for (int attempt = 0; attempt < 3 && !loaded; ++attempt) {
            QVERIFY(type({"-M", "alt", "n", "-m", "alt", "-M", "ctrl", "a", "-m", "ctrl", m_track, "-k", "Return"}));
            loaded = waitFor([&] { return swayWindow(dialogTitle).isEmpty(); }, 5000);
        }
        QVERIFY2(loaded, "the file dialog stayed");
        m_tip = QStringLiteral("MP3 Vantor32 - ") + m_track;
        QVERIFY(waitFor([&] { return command("click Form1 Image1") == QLatin1String("ok") && levelHeard() > 1000; }));
        QCOMPARE(command("click Form1 Image7"), QStringLiteral("ok"));
        QVERIFY(waitFor([&] {
            const qint64 before = QFileInfo(m_heard).size();
            const double level = levelHeard();
            return level == 0.0 || QFileInfo(m_heard).size() == before;
        }));
        QVERIFY(playerRunning());
    }

    // Minimised to waybar's tray, and back by an action on the icon as the
    // tray host passes it on.
    void waybarTrayBringsTheWindowBack_data()
    {
        QTest::addColumn<QStringList>("call");
        QTest::newRow("left click") << QStringList{"org.kde.StatusNotifierItem.Activate", "int32:0", "int32:0"};
        QTest::newRow("middle click") << QStringList{"org.kde.StatusNotifierItem.SecondaryActivate", "int32:0",
                                                     "int32:0"};
        // What a host without the item's menu does on a right click.
        QTest::newRow("context menu") << QStringList{"org.kde.StatusNotifierItem.ContextMenu", "int32:0", "int32:0"};
        QTest::newRow("wheel") << QStringList{"org.kde.StatusNotifierItem.Scroll", "int32:120", "string:vertical"};
        QTest::newRow("left click again") << QStringList{"org.kde.StatusNotifierItem.Activate", "int32:5", "int32:5"};
    }

    void waybarTrayBringsTheWindowBack()
    {
        QFETCH(QStringList, call);
        QVERIFY2(playerRunning(), "the player has ended");
        QCOMPARE(command("click Form1 Image3"), QStringLiteral("ok"));
        QVERIFY(waitFor([&] { return swayWindow().isEmpty(); }));
        QVERIFY(mainState().startsWith("visible=0"));
        QStringList items;
        QVERIFY(waitFor([&] { return !(items = trayItems()).isEmpty(); }));
        QCOMPARE(items.size(), 1);
        // "service/path", or the service alone at the usual path.
        const QString service = items.first().section('/', 0, 0);
        const QString path = items.first().contains('/') ? '/' + items.first().section('/', 1)
                                                         : QStringLiteral("/StatusNotifierItem");
        // The tooltip as the host reads it: the title of the ToolTip
        // property (icon name, pictures, title, description), plain text.
        const QString toolTip = dbus({"--dest=" + service, path, "org.freedesktop.DBus.Properties.Get",
                                      "string:org.kde.StatusNotifierItem", "string:ToolTip"})
                                    .value_or(QString());
        static const QRegularExpression string(QStringLiteral("string \"([^\"]*)\""));
        QStringList strings;
        for (const QRegularExpressionMatch &m : string.globalMatch(toolTip))
            strings << m.captured(1);
        QCOMPARE(strings.value(1), m_tip);
        // waybar draws its 21-pixel icons with 42 pixels on the output scaled
        // by 2, from the largest picture: one at least that wide, or the icon
        // is an enlarged blur.
        const QString pictures = dbus({"--dest=" + service, path, "org.freedesktop.DBus.Properties.Get",
                                       "string:org.kde.StatusNotifierItem", "string:IconPixmap"})
                                     .value_or(QString());
        static const QRegularExpression width(QStringLiteral("int32 (\\d+)\\s+int32 \\d+\\s+array of bytes"));
        int widest = 0;
        for (const QRegularExpressionMatch &m : width.globalMatch(pictures))
            widest = std::max(widest, m.captured(1).toInt());
        QVERIFY2(widest >= 2 * kTrayIconSize, qPrintable(QStringLiteral("the widest picture is %1").arg(widest)));
        QVERIFY(dbus(QStringList{"--dest=" + service, path} + call));
        QVERIFY(waitFor([&] { return !swayWindow().isEmpty(); }));
        QVERIFY(mainState().startsWith("visible=1"));
        QVERIFY(waitFor([&] { return trayItems().isEmpty(); }));
        QCOMPARE(contentSize(swayWindow()), kMainSize);
        QVERIFY(playerRunning());
    }

    // The tray host goes away while the window is in the tray: the window
    // comes back by itself; with a host again, the tray is used once more.
    void waybarGoneBringsTheWindowBack()
    {
        QVERIFY2(playerRunning(), "the player has ended");
        QCOMPARE(command("click Form1 Image3"), QStringLiteral("ok"));
        QVERIFY(waitFor([&] { return swayWindow().isEmpty(); }));
        QVERIFY(waitFor([&] { return !trayItems().isEmpty(); }));
        m_bar.stop();
        QVERIFY(waitFor([&] { return !swayWindow().isEmpty(); }, 30000));
        QVERIFY(mainState().startsWith("visible=1"));
        QVERIFY(startWaybar());
        QCOMPARE(command("click Form1 Image3"), QStringLiteral("ok"));
        QVERIFY(waitFor([&] { return swayWindow().isEmpty(); }));
        QVERIFY(waitFor([&] { return !trayItems().isEmpty(); }));
        QVERIFY(playerRunning());
    }
};

QTEST_GUILESS_MAIN(TestWaylandEndToEnd)
#include "tst_wayland_e2e.moc"
