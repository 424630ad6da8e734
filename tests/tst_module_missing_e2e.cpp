// The real player without its audio module, on an X server (Xvfb) with a
// window manager (openbox), driven with the mouse and the keyboard through
// xdotool. The program is copied into a folder of its own: the module it looks
// for beside it ("../lib/.../mp3vantor32/vantor_audio.so") is not there.
//
// Eject loads a track through the file dialog: the window stays and the
// loader names the module and what is wrong with it. Play does nothing more.
// Options opens the conversion chooser and its MP3-to-WAV converter; Decode
// shows the converter's usual two boxes, its note and then the reason the
// decode cannot run (X offers no reading of a box's text: the reason is read
// where the loader also writes it, on stderr, at that click). Through it all
// the player keeps running.
#include "support/desktoptest.h"
#include "support/testaudio.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Places on the main window and the converter, in pixels from the client area's top-left.
const QPoint kEject(174, 112);   // Image8
const QPoint kPlay(32, 104);     // Image1
const QPoint kOptions(234, 110); // Image9
const QPoint kDecode(208, 156);  // Form5's Command1
const QString kMainTitle = QStringLiteral("^MP3 Vantor32 1\\.231$");
const QString kBoxTitle = QStringLiteral("^MP3 Vantor32$");
// Bounds for what a busy machine may take; a passing run is far quicker.
constexpr int kLong = 30000;
constexpr int kShort = 15000;

} // namespace

class TestModuleMissingEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    Background m_xserver, m_wm, m_player;
    QString m_program;
    QString m_track;
    QString m_mainWindow;
    QByteArray m_errors; // what the player wrote to stderr so far

    // Runs an X tool on the test's display; its output, or an empty string
    // when it failed or did not finish in time.
    QString x(const char *program, const QStringList &arguments, int timeoutMs = kShort)
    {
        return runTool(m_env, program, arguments, timeoutMs);
    }
    QString xdotool(const QStringList &arguments, int timeoutMs = kShort) { return x("xdotool", arguments, timeoutMs); }
    QString waitForWindow(const QString &title, int timeoutMs = kLong)
    {
        return xdotool({"search", "--sync", "--onlyvisible", "--name", title}, timeoutMs).section('\n', 0, 0);
    }
    QString activeWindow() { return xdotool({"getactivewindow"}); }
    bool viewable(const QString &window) { return x("xwininfo", {"-id", window}).contains("IsViewable"); }
    void click(const QString &window, QPoint at)
    {
        xdotool({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    void keys(const QStringList &names) { xdotool(QStringList{"key", "--delay", "15"} + names); }
    bool playerRunning()
    {
        m_errors += m_player.process.readAllStandardError();
        return m_player.process.state() == QProcess::Running;
    }
    // For a failure's message: how the player stands, and what it wrote.
    QByteArray playerState()
    {
        const bool running = playerRunning();
        return (running ? QByteArray("running")
                        : "ended, status " + QByteArray::number(m_player.process.exitCode())
                        + (m_player.process.exitStatus() == QProcess::CrashExit ? " (crashed)" : ""))
            + "; stderr:\n" + m_errors;
    }
    bool errorsContain(const QByteArray &text)
    {
        return waitFor([&] { return playerRunning() && m_errors.contains(text); }, kLong);
    }
    // Clicks `at` on `window` until the window titled `title` shows (a click
    // that came before the window took in its mapping is given again).
    QString clickForWindow(const QString &window, QPoint at, const QString &title)
    {
        QString opened;
        for (int attempt = 0; attempt < 3 && opened.isEmpty(); ++attempt) {
            xdotool({"windowactivate", "--sync", window});
            click(window, at);
            opened = waitForWindow(title, kShort);
        }
        return opened;
    }
    // Waits for the application's message box, then dismisses it with Enter.
    bool boxShownAndDismissed()
    {
        const QString box = waitForWindow(kBoxTitle);
        if (box.isEmpty() || !waitFor([&] { return activeWindow() == box; }, kLong))
            return false;
        keys({"Return"});
        return waitFor([&] { return !viewable(box); }, kLong);
    }

private slots:
    void initTestCase()
    {
        for (const char *program : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
            if (tool(program).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(program)));
        QVERIFY(m_dir.isValid());

        // The program alone in a folder laid out as installed: no module beside it.
        QVERIFY(QDir().mkpath(m_dir.filePath("bin")));
        m_program = m_dir.filePath("bin/mp3vantor32");
        QVERIFY(QFile::copy(QStringLiteral(VANTOR_PLAYER), m_program));
        QVERIFY(!QFile::exists(QDir::cleanPath(m_dir.filePath("bin/" VANTOR_AUDIO_MODULE_DIR "/vantor_audio.so"))));
        m_track = m_dir.filePath("tone.mp3");
        QVERIFY(testaudio::encodeSineMp3(m_track, 44100, 2, 2.0, 128, false, true).ok);

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        m_env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
        m_env.remove("DBUS_SESSION_BUS_ADDRESS"); // no tray: the window itself is what is driven
        m_env.remove("SESSION_MANAGER");
        m_xserver.process.start(tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QVERIFY(m_xserver.process.waitForStarted());
        QVERIFY(waitFor([&] { return m_xserver.process.canReadLine(); }, kLong));
        m_env.insert("DISPLAY", QLatin1Char(':') + QString::fromLatin1(m_xserver.process.readLine()).trimmed());
        m_wm.process.setProcessEnvironment(m_env);
        m_wm.process.start(tool("openbox"), {});
        QVERIFY(waitFor([&] { return x("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); }));

        QProcessEnvironment player = m_env;
        player.insert("QT_QPA_PLATFORM", "xcb");
        player.insert("SDL_AUDIODRIVER", "dummy");
        m_player.process.setProcessEnvironment(player);
        m_player.process.start(m_program, {});
        QVERIFY(m_player.process.waitForStarted());
        m_mainWindow = waitForWindow(kMainTitle);
        QVERIFY(!m_mainWindow.isEmpty());
    }

    void cleanupTestCase()
    {
        m_player.stop();
        m_wm.stop();
        m_xserver.stop();
    }

    void ejectLoadsNothingAndTellsWhy()
    {
        const QString dialog = clickForWindow(m_mainWindow, kEject, "^Open$|^Load MP3$|Open");
        QVERIFY(!dialog.isEmpty());
        QVERIFY(waitFor([&] { return activeWindow() == dialog && viewable(dialog); }, kLong));
        bool chosen = false;
        for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
            keys({"alt+n", "ctrl+a"});
            xdotool({"type", "--delay", "5", m_track});
            keys({"Return"});
            chosen = waitFor([&] { return !viewable(dialog); }, kLong);
        }
        QVERIFY(chosen);
        const QString module = QDir::cleanPath(m_dir.filePath("bin/" VANTOR_AUDIO_MODULE_DIR "/vantor_audio.so"));
        QVERIFY2(errorsContain(QStringLiteral("The program's audio module \"%1\" cannot be used: it is missing.")
                                   .arg(module)
                                   .toUtf8()),
                 m_errors.constData());
        QVERIFY2(viewable(m_mainWindow), playerState().constData());
    }

    void playAndTheConverterTellWhy()
    {
        QVERIFY2(playerRunning(), playerState().constData());
        xdotool({"windowactivate", "--sync", m_mainWindow});
        click(m_mainWindow, kPlay);
        // The chooser opening shows the window went on after Play.
        const QString chooser = clickForWindow(m_mainWindow, kOptions, "^Audio Conversion Selection\\.\\.\\.$");
        QVERIFY(!chooser.isEmpty());
        QVERIFY2(playerRunning(), playerState().constData());
        QVERIFY(waitFor([&] { return activeWindow() == chooser; }, kLong));
        keys({"space"}); // MP3-to-WAV has the focus
        const QString converter = waitForWindow("^Audio Format Converter$");
        QVERIFY(!converter.isEmpty());
        QVERIFY(waitFor([&] { return activeWindow() == converter; }, kLong));

        // Decode with no files chosen: the converter's note, then the reason.
        QVERIFY2(playerRunning(), playerState().constData()); // what came before is read, and set aside
        m_errors.clear();
        click(converter, kDecode);
        QVERIFY2(boxShownAndDismissed(), playerState().constData()); // the note
        QVERIFY2(errorsContain("cannot be used: it is missing"), m_errors.constData());
        QVERIFY2(boxShownAndDismissed(), playerState().constData()); // the reason
        QVERIFY2(viewable(converter), playerState().constData());
        QVERIFY2(playerRunning(), playerState().constData());
    }
};

QTEST_GUILESS_MAIN(TestModuleMissingEndToEnd)
#include "tst_module_missing_e2e.moc"
