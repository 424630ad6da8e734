// How the player and the companion name themselves to the sound server: each
// plays to a private PulseAudio daemon with a null sink, started here, and its
// stream must carry the application's name, icon and role, and the name of the
// file that plays.
#include "core/apptitle.h"
#include "engine/mpg123engine.h"
#include "core/soundidentity.h"
#include "support/testaudio.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#ifndef VANTOR_CLI
#error "VANTOR_CLI must name the mp3vantor32-cli executable"
#endif

namespace {

using Properties = QHash<QString, QString>;

// The properties of every stream playing on the server, one table each.
QList<Properties> sinkInputs(const QProcessEnvironment &env)
{
    QProcess pactl;
    pactl.setProcessEnvironment(env);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return {};
    QList<Properties> inputs;
    static const QRegularExpression property(QStringLiteral("^\\s+([\\w.]+) = \"(.*)\"$"));
    static const QRegularExpression corked(QStringLiteral("^\\s+Corked: (\\w+)$"));
    for (const QString &line : QString::fromUtf8(pactl.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Sink Input #")))
            inputs.append(Properties());
        else if (const auto m = property.match(line); m.hasMatch() && !inputs.isEmpty())
            inputs.last().insert(m.captured(1), m.captured(2));
        else if (const auto c = corked.match(line); c.hasMatch() && !inputs.isEmpty())
            inputs.last().insert(QStringLiteral("corked"), c.captured(1));
    }
    return inputs;
}

// Waits until `wanted` holds for the streams on the server, spinning the
// event loop; answers the streams last seen.
template <class Condition> QList<Properties> waitForStreams(const QProcessEnvironment &env, Condition wanted)
{
    QDeadlineTimer deadline(10000);
    QList<Properties> inputs = sinkInputs(env);
    while (!wanted(inputs) && !deadline.hasExpired()) {
        QTest::qWait(50);
        inputs = sinkInputs(env);
    }
    return inputs;
}

// Streams the server is playing: neither corked nor gone.
qsizetype playingStreams(const QList<Properties> &inputs)
{
    return std::count_if(inputs.begin(), inputs.end(),
                         [](const Properties &p) { return p.value(QStringLiteral("corked")) != QLatin1String("yes"); });
}

// Waits for a stream to appear on the server, spinning the event loop.
QList<Properties> waitForStream(const QProcessEnvironment &env)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const QList<Properties> inputs = sinkInputs(env);
        if (!inputs.isEmpty())
            return inputs;
        QTest::qWait(50);
    }
    return {};
}

// What a mixer shows of a stream: its application's name and icon, its role,
// and its own name.
QStringList identity(const Properties &stream)
{
    QStringList shown;
    for (const char *key : {"application.name", "application.icon_name", "media.role", "media.name"})
        shown << QLatin1String(key) + QLatin1Char('=') + stream.value(QLatin1String(key));
    return shown;
}

QStringList expectedIdentity(const QString &applicationName)
{
    return {QStringLiteral("application.name=") + applicationName,
            QStringLiteral("application.icon_name=") + QString::fromLatin1(kApplicationId),
            QStringLiteral("media.role=music"), QStringLiteral("media.name=Demo Song.mp3")};
}

} // namespace

class TestSoundIdentity : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_server;
    QProcessEnvironment m_env;
    QString m_track;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            QSKIP("PulseAudio cannot start: pulseaudio or pactl is not installed (bash scripts/setup.sh test)");

        // A daemon of our own: no sound card, no session bus, its socket in
        // the temporary folder, nothing of the user's configuration.
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        const QString config = m_dir.filePath(QStringLiteral("default.pa"));
        {
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("load-module module-null-sink sink_name=vantor_null\n");
            file.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
                           .arg(socket)
                           .toUtf8());
        }
        m_env = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
            m_env.insert(QLatin1String(variable), m_dir.path());
        m_env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
        m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_server.setProcessEnvironment(m_env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                        QStringLiteral("-F"), config});
        QDeadlineTimer deadline(10000);
        bool ready = false;
        while (!ready && !deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
            QProcess info;
            info.setProcessEnvironment(m_env);
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            ready = info.waitForFinished(5000) && info.exitCode() == 0;
            if (!ready)
                QTest::qWait(100);
        }
        if (!ready) {
            m_server.kill();
            m_server.waitForFinished(5000);
            QSKIP(
                qPrintable(QStringLiteral("PulseAudio cannot start here:\n") + QString::fromUtf8(m_server.readAll())));
        }

        m_track = m_dir.filePath(QStringLiteral("Demo Song.mp3"));
        QVERIFY(testaudio::encodeSineMp3(m_track, 44100, 2, 20.0, 128, false, true).ok);
    }

    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    void playerStreamCarriesItsIdentity()
    {
        // The player's own start-up, in this process: the engine talks to the
        // private daemon.
        qputenv("PULSE_SERVER", m_env.value(QStringLiteral("PULSE_SERVER")).toUtf8());
        qputenv("SDL_AUDIODRIVER", "pulseaudio");
        SoundIdentity::set(QString::fromLatin1(kAppTitle), QString::fromLatin1(kApplicationId));

        Mpg123Engine engine;
        QCOMPARE(engine.OpenFile(m_track, QString()), qint16(0));
        engine.Play();
        const QList<Properties> inputs = waitForStream(m_env);
        engine.Stop();
        QCOMPARE(inputs.size(), 1);
        QCOMPARE(identity(inputs.first()), expectedIdentity(QStringLiteral("MP3 Vantor32")));
    }

    // Paused, the player has no stream playing on the server (a mixer shows
    // none, or shows it corked); played on, its stream is back, named as before.
    void pausedPlayerPlaysNoStream()
    {
        qputenv("PULSE_SERVER", m_env.value(QStringLiteral("PULSE_SERVER")).toUtf8());
        qputenv("SDL_AUDIODRIVER", "pulseaudio");
        SoundIdentity::set(QString::fromLatin1(kAppTitle), QString::fromLatin1(kApplicationId));

        Mpg123Engine engine;
        QCOMPARE(engine.OpenFile(m_track, QString()), qint16(0));
        engine.Play();
        QCOMPARE(
            playingStreams(waitForStreams(m_env, [](const QList<Properties> &in) { return playingStreams(in) == 1; })),
            1);
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(engine.Pause(), qint16(0));
            const QList<Properties> paused = waitForStreams(
                m_env, [](const QList<Properties> &in) { return playingStreams(in) == 0; });
            QCOMPARE(playingStreams(paused), 0);
            QCOMPARE(engine.Pause(), qint16(0));
            const QList<Properties> playing = waitForStreams(
                m_env, [](const QList<Properties> &in) { return playingStreams(in) == 1; });
            QCOMPARE(playingStreams(playing), 1);
            QCOMPARE(identity(playing.first()), expectedIdentity(QStringLiteral("MP3 Vantor32")));
        }
        engine.Stop();
    }

    void companionNamesItselfApart()
    {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("pulseaudio"));
        QProcess companion;
        companion.setProcessEnvironment(env);
        companion.start(QStringLiteral(VANTOR_CLI),
                        {QStringLiteral("play"), m_track, QStringLiteral("--seconds"), QStringLiteral("5")});
        QVERIFY(companion.waitForStarted());
        const QList<Properties> inputs = waitForStream(m_env);
        companion.kill();
        companion.waitForFinished(5000);
        QCOMPARE(inputs.size(), 1);
        QCOMPARE(identity(inputs.first()), expectedIdentity(QStringLiteral("MP3 Vantor32 (command line)")));
    }
};

QTEST_GUILESS_MAIN(TestSoundIdentity)
#include "tst_sound_identity.moc"
