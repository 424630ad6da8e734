// The programs under signals, run as they are installed. The player, driven
// by a plugin that clicks through its converter window (support/playerdriver),
// gets SIGINT, SIGTERM or SIGHUP in the middle of a decoding: it closes as
// when its close picture is clicked, and the conversion leaves nothing behind.
// Under a file size limit the player and the companion report the failed
// write instead of being killed by SIGXFSZ.
#include "support/testaudio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

namespace {

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The size of the largest hidden file in `dir` (a temporary file being written).
qint64 temporaryBytes(const QString &dir)
{
    qint64 largest = 0;
    for (const QFileInfo &entry : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
        if (entry.fileName().startsWith(QLatin1Char('.')))
            largest = std::max(largest, entry.size());
    return largest;
}

void limitFileSize(QProcess &process, rlim_t bytes)
{
    process.setChildProcessModifier([bytes] {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        // As a shell would leave it: the default action, which ends the process.
        std::signal(SIGXFSZ, SIG_DFL);
    });
}

} // namespace

class TestSignals : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_mp3;
    const QByteArray m_previous = QByteArray("the user's own file, which must survive\n");

    // The player with the driver plugin, decoding m_mp3 into `wav`.
    void startPlayer(QProcess &player, const QString &wav)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("SDL_AUDIODRIVER", "dummy");
        environment.insert("QT_PLUGIN_PATH", VANTOR_DRIVER_PLUGINS);
        environment.insert("QT_QPA_GENERIC_PLUGINS", "vantordriver");
        environment.insert("VANTOR_DRIVE_MP3", m_mp3);
        environment.insert("VANTOR_DRIVE_WAV", wav);
        player.setProcessEnvironment(environment);
        player.setProgram(VANTOR_PLAYER);
        player.start();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_mp3 = m_dir.filePath("long.mp3");
        // Long enough that the decoding is caught while it writes.
        QVERIFY(writeBytes(m_mp3, testaudio::toneMp3(44100, 2, 120.0, 128)));
    }

    void playerClosesOnSignalMidConversion_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void playerClosesOnSignalMidConversion()
    {
        QFETCH(int, signalNumber);
        const QString folder = m_dir.filePath(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        const QString wav = QDir(folder).filePath("out.wav");
        QVERIFY(writeBytes(wav, m_previous));

        QProcess player;
        startPlayer(player, wav);
        QVERIFY(player.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (temporaryBytes(folder) < 256 * 1024 && player.state() == QProcess::Running && clock.elapsed() < 60000)
            QThread::usleep(500);
        QVERIFY2(temporaryBytes(folder) >= 256 * 1024,
                 qPrintable("the decoding was not caught while writing: " + player.readAllStandardError()));

        ::kill(pid_t(player.processId()), signalNumber);
        QVERIFY2(player.waitForFinished(10000), "the player did not end");
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
        QCOMPARE(entries(folder), QStringList{"out.wav"});
        QCOMPARE(fileBytes(wav), m_previous);
    }

    // A write past the file size limit fails as any failed write does.
    void playerReportsTheFileSizeLimit()
    {
        const QString folder = m_dir.filePath("player-limit");
        QVERIFY(QDir().mkpath(folder));
        const QString wav = QDir(folder).filePath("out.wav");
        QProcess player;
        limitFileSize(player, 64 * 1024);
        startPlayer(player, wav);
        QVERIFY(player.waitForStarted());
        QString errors;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         errors += QString::fromLocal8Bit(player.readAllStandardError());
                         return errors.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))
                             || player.state() != QProcess::Running;
                     },
                     60000),
                 qPrintable(errors));
        QVERIFY2(player.state() == QProcess::Running, qPrintable("the player ended: " + errors));
        QVERIFY2(errors.contains("out.wav"), qPrintable(errors));
        ::kill(pid_t(player.processId()), SIGTERM);
        QVERIFY(player.waitForFinished(10000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(entries(folder), QStringList());
    }

    void companionReportsTheFileSizeLimit_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("decode") << "decode";
        QTest::newRow("encode") << "encode";
    }

    void companionReportsTheFileSizeLimit()
    {
        QFETCH(QString, command);
        const QString folder = m_dir.filePath("companion-limit-" + command);
        QVERIFY(QDir().mkpath(folder));
        QString input = m_mp3;
        if (command == "encode") {
            input = m_dir.filePath("long.wav");
            if (!QFile::exists(input))
                QVERIFY(writeBytes(input, testaudio::toneWav(44100, 2, 44100 * 30)));
        }
        const QString output = QDir(folder).filePath(command == "decode" ? "out.wav" : "out.mp3");
        QProcess companion;
        limitFileSize(companion, 64 * 1024);
        companion.start(VANTOR_CLI, {command, input, output});
        QVERIFY(companion.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(companion.readAllStandardError());
        QCOMPARE(companion.exitStatus(), QProcess::NormalExit);
        QCOMPARE(companion.exitCode(), 1);
        QVERIFY2(errors.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(errors));
        QCOMPARE(entries(folder), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
