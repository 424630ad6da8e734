// The real player on a real desktop: an X server (Xvfb) with a window manager
// (openbox) and a notification area (trayer), driven with the mouse and the
// keyboard through xdotool, heard through SDL's disk driver. A track made at
// test time is loaded through the file dialog by typing its path; the volume
// bars' keys move the level heard in their own direction; every action on the
// tray icon brings the window back and leaves the program running; the
// conversion chooser opens as the active window with the keyboard focus on its
// first button.
#include "support/testaudio.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Places on the main window, in pixels from its client area's top-left.
const QPoint kMinimise(280, 8);  // Image3
const QPoint kEject(174, 112);   // Image8
const QPoint kPlay(32, 104);     // Image1
const QPoint kOptions(234, 110); // Image9
const QString kMainTitle = QStringLiteral("^MP3 Vantor32 1\\.231$");

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// A background program started for the test and ended with it.
struct Background {
    QProcess process;

    ~Background() { stop(); }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
};

} // namespace

class TestDesktopEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    Background m_xserver, m_wm, m_trayHost, m_player;
    QString m_diskFile;
    QString m_track;
    QString m_mainWindow;

    // Runs an X tool on the test's display; its output, or an empty string
    // when it failed or did not finish in time.
    QString x(const QString &program, const QStringList &arguments, int timeoutMs = 5000)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(tool(program.toLatin1().constData()), arguments);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(1000);
            return {};
        }
        return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
    }
    QString xdotool(const QStringList &arguments, int timeoutMs = 5000) { return x("xdotool", arguments, timeoutMs); }

    // The first visible window whose title matches, waited for.
    QString waitForWindow(const QString &title, int timeoutMs = 10000)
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
    // The player's tray icon: its window embedded in the tray host.
    QString trayIcon()
    {
        const QStringList candidates =
            xdotool({"search", "--onlyvisible", "--classname", "^mp3vantor32$"}).split('\n', Qt::SkipEmptyParts);
        for (const QString &w : candidates)
            if (w != m_mainWindow && x("xprop", {"-id", w, "_XEMBED_INFO"}).contains('='))
                return w;
        return {};
    }
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    // Brings the main window back to the front as a taskbar would, and gives
    // the toolkit a moment to take it in before it is clicked.
    bool restoreMainWindow()
    {
        xdotool({"windowactivate", "--sync", m_mainWindow});
        const bool back = waitFor([&] {
            return windowState(m_mainWindow) == QLatin1String("Normal") && activeWindow() == m_mainWindow
                && x("xwininfo", {"-id", m_mainWindow}).contains("IsViewable");
        });
        QTest::qWait(300);
        return back;
    }

    // The level heard lately: the RMS of the last tenth of a second written by
    // the disk driver, once what was queued before has played out.
    double levelHeard()
    {
        QTest::qWait(500);
        const std::vector<int16_t> samples = testaudio::readRaw16(m_diskFile);
        const qint64 frames = qint64(samples.size()) / 2;
        if (frames < 4410)
            return -1;
        return testaudio::rms(samples, 2, 0, frames - 4410, frames);
    }

private slots:
    void initTestCase()
    {
        for (const char *needed : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo"})
            if (tool(needed).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup.sh installs it)")
                                     .arg(QString::fromLatin1(needed))));
        QVERIFY(m_dir.isValid());

        // An X server on a display no one else uses: it names the display it took.
        m_xserver.process.start(tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QVERIFY(m_xserver.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_xserver.process.canReadLine(), 10000);
        const QString display = QLatin1Char(':') + QString::fromLatin1(m_xserver.process.readLine()).trimmed();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("DISPLAY", display);

        m_wm.process.setProcessEnvironment(m_env);
        m_wm.process.start(tool("openbox"), {});
        QVERIFY(waitFor([&] { return x("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); }));
        m_trayHost.process.setProcessEnvironment(m_env);
        m_trayHost.process.setProcessChannelMode(QProcess::MergedChannels);
        // Seldom, on a loaded machine, the tray host's panel never appears: it
        // is started a second time before the test gives up, saying why.
        QString panel;
        for (int attempt = 0; attempt < 2 && panel.isEmpty(); ++attempt) {
            m_trayHost.stop();
            m_trayHost.process.start(tool("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                                      "--width", "100", "--heighttype", "pixel", "--height", "40"});
            panel = waitForWindow("^panel$");
        }
        QVERIFY2(!panel.isEmpty(), qPrintable(QStringLiteral("trayer %1: %2")
                                                  .arg(m_trayHost.process.state() == QProcess::Running ? "runs" : "ended",
                                                       QString::fromLocal8Bit(m_trayHost.process.readAll()))));

        m_track = m_dir.filePath("tone track.mp3");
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
        QVERIFY(waitFor([&] { return activeWindow() == m_mainWindow; }));
    }

    void cleanupTestCase()
    {
        m_player.stop();
        m_trayHost.stop();
        m_wm.stop();
        m_xserver.stop();
    }

    void loadAndPlayATrack()
    {
        click(m_mainWindow, kEject);
        const QString dialog = waitForWindow("^Open$|^Load MP3$|Open");
        QVERIFY(!dialog.isEmpty());
        QVERIFY(waitFor([&] { return activeWindow() == dialog; }));
        // The path goes into the file name box, reached by its label's key
        // (Alt+N) wherever the focus is; Enter confirms. On a loaded machine
        // the dialog may take a key before its box is ready: then once more.
        bool loaded = false;
        for (int attempt = 0; attempt < 2 && !loaded; ++attempt) {
            keys({"alt+n", "ctrl+a"});
            xdotool({"type", "--delay", "5", m_track});
            keys({"Return"});
            loaded = waitFor([&] { return activeWindow() == m_mainWindow; }, 10000);
        }
        QVERIFY(loaded);

        click(m_mainWindow, kPlay);
        QVERIFY(waitFor([&] { return levelHeard() > 1000; }, 10000));
    }

    // Command1 holds the focus; Tab reaches VScroll1, then HScroll1.
    void volumeKeysMoveTheLevelTheirWay()
    {
        QVERIFY2(m_player.process.state() == QProcess::Running, "the player has ended");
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
        QVERIFY2(seventy < 0.9 * eighty, qPrintable(QStringLiteral("%1 after Page Up, %2 before").arg(seventy).arg(eighty)));

        keys({"shift+Tab"}); // VScroll1 at 75: its value grows downward
        keys({"Up"}, 45); // 30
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
        // Restored from its taskbar entry, as the user would, then sent to the tray.
        QVERIFY(restoreMainWindow());
        click(m_mainWindow, kMinimise);
        QVERIFY2(waitFor([&] { return windowState(m_mainWindow).isEmpty(); }), qPrintable(windowState(m_mainWindow)));
        QString icon;
        QVERIFY(waitFor([&] { return !(icon = trayIcon()).isEmpty(); }));

        click(icon, QPoint(6, 6), action);
        // Back, still minimised, as a taskbar entry; the icon gone; the program running.
        QVERIFY(waitFor([&] { return windowState(m_mainWindow) == QLatin1String("Iconic"); }));
        QVERIFY(waitFor([&] { return trayIcon().isEmpty(); }));
        QTest::qWait(200);
        QCOMPARE(m_player.process.state(), QProcess::Running);
    }

    void chooserOpensWithTheFocus()
    {
        QVERIFY2(m_player.process.state() == QProcess::Running, "the player has ended");
        QVERIFY(restoreMainWindow());
        click(m_mainWindow, kOptions);
        const QString chooser = waitForWindow("^Audio Conversion Selection\\.\\.\\.$");
        QVERIFY(!chooser.isEmpty());
        QVERIFY(waitFor([&] { return activeWindow() == chooser; }));
        // The focus is on "MP3-to-WAV": Space presses it, and the converter
        // window opens in the chooser's place, active in its turn.
        keys({"space"});
        QVERIFY(waitFor([&] { return windowState(chooser).isEmpty(); }));
        const QString converter = waitForWindow("^MP3 ");
        QVERIFY(!converter.isEmpty());
        QVERIFY(waitFor([&] { return activeWindow() != chooser && activeWindow() != m_mainWindow; }));
        QCOMPARE(m_player.process.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestDesktopEndToEnd)
#include "tst_desktop_e2e.moc"
