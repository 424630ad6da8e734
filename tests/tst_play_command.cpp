// The companion's play run as a program: several files in order, one that
// cannot be played among them, standard input, the position line and the keys
// on a pseudo-terminal, and the terminal as it was after q and after Ctrl-C.
#include "support/companionrun.h"
#include "support/filebytes.h"
#include "support/testaudio.h"
#include "tags/tagwriter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::vector<int16_t> withoutSilentFrames(const std::vector<int16_t> &samples, int channels)
{
    std::vector<int16_t> kept;
    for (size_t at = 0; at + size_t(channels) <= samples.size(); at += size_t(channels)) {
        const auto frame = samples.begin() + qint64(at);
        if (std::any_of(frame, frame + channels, [](int16_t s) { return s != 0; }))
            kept.insert(kept.end(), frame, frame + channels);
    }
    return kept;
}

// The companion on a pseudo-terminal that is its controlling terminal and its
// standard input, output and error, as when it is run from a shell.
class OnTerminal {
public:
    OnTerminal(const QStringList &args, const QString &diskFile)
    {
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
            return;
        ::tcgetattr(m_slave, &m_before);
        const QByteArray program = QByteArrayLiteral(VANTOR_CLI);
        QList<QByteArray> words{program};
        for (const QString &arg : args)
            words << QFile::encodeName(arg);
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const QByteArray disk = QFile::encodeName(diskFile);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            ::ioctl(m_slave, TIOCSCTTY, 0);
            for (int fd = 0; fd <= 2; ++fd)
                ::dup2(m_slave, fd);
            ::close(m_master);
            ::setenv("SDL_AUDIODRIVER", "disk", 1);
            ::setenv("SDL_DISKAUDIOFILE", disk.constData(), 1);
            ::signal(SIGINT, SIG_DFL);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~OnTerminal()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_master);
        ::close(m_slave);
    }

    bool started() const { return m_pid > 0; }
    const termios &before() const { return m_before; }
    termios now() const
    {
        termios settings{};
        ::tcgetattr(m_slave, &settings);
        return settings;
    }
    QByteArray screen() const { return m_screen; }

    // Reads what the program writes until `pattern` shows, or false after a minute.
    bool waitFor(const QRegularExpression &pattern)
    {
        QDeadlineTimer deadline(60000);
        while (!pattern.match(QString::fromUtf8(m_screen)).hasMatch()) {
            if (deadline.hasExpired() || !readSome(200))
                return false;
        }
        return true;
    }
    void type(const QByteArray &keys) { (void)!::write(m_master, keys.constData(), size_t(keys.size())); }

    // Waits for the program's end, reading on; answers the wait status, or -1.
    int wait()
    {
        QDeadlineTimer deadline(120000);
        while (!deadline.hasExpired()) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                while (readSome(0)) {}
                return status;
            }
            readSome(100);
        }
        return -1;
    }

private:
    bool readSome(int timeoutMs)
    {
        pollfd fd{m_master, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return timeoutMs > 0;
        char buffer[4096];
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        m_screen.append(buffer, got);
        return true;
    }

    int m_master = -1;
    int m_slave = -1;
    pid_t m_pid = -1;
    bool m_ended = false;
    termios m_before{};
    QByteArray m_screen;
};

TagTexts titled(const QString &title, const QString &artist)
{
    TagTexts texts;
    texts.title = title;
    texts.artist = artist;
    return texts;
}

bool sameTerminalSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
        && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

} // namespace

class TestPlayCommand : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_first;  // 1.5 s, tagged "Tester - First"
    QString m_second; // 1 s, untagged
    QString m_bad;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_first = path("first.mp3");
        m_second = path("second.mp3");
        m_bad = path("bad.mp3");
        QVERIFY(testaudio::encodeSineMp3(m_first, 44100, 2, 1.5, 128, false, true).ok);
        QVERIFY(testaudio::encodeSineMp3(m_second, 44100, 2, 1.0, 128, false, true, 0.3).ok);
        QString reason;
        QVERIFY2(writeId3v24Tag(m_first, titled("First", "Tester"), &reason), qPrintable(reason));
        QVERIFY(writeBytes(m_bad, QByteArray(4000, 'x')));
    }

    // Several files play one after another, each whole and in order: what the
    // disk output took is their decoded samples, end to end (the silence SDL
    // adds while a device opens and closes aside). A file that cannot be
    // played is named in one line and the rest plays; the status is then 1.
    // Standard input ("-") plays as a file does. On a pipe no position line is
    // written.
    void playsFilesInOrder()
    {
        const QString pipe = path("heard.pipe");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        // Read and written: the pipe stays open between the device's openings.
        const int heard = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(heard >= 0);

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SDL_AUDIODRIVER", "disk");
        environment.insert("SDL_DISKAUDIOFILE", pipe);
        environment.insert("SDL_DISKAUDIODELAY", "1");
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(m_second);
        process.start(QStringLiteral(VANTOR_CLI), {"play", m_first, m_bad, "-", m_first});
        QByteArray bytes;
        const auto drain = [&] {
            char buffer[65536];
            ssize_t got;
            while ((got = ::read(heard, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, got);
        };
        QDeadlineTimer deadline(120000);
        while (!process.waitForFinished(20) && !deadline.hasExpired())
            drain();
        drain();
        ::close(heard);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);

        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(err.count(QStringLiteral("Cannot play")), 1);
        QVERIFY2(err.contains(QStringLiteral("mp3vantor32-cli: Cannot play \"%1\": ").arg(m_bad)), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1Char('\r')) && !err.contains(QStringLiteral(" / ")), qPrintable(err));
        const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
        QCOMPARE(lines.size(), 4); // three summaries and the empty rest
        QVERIFY(lines[0].contains(QFile::encodeName(m_first)));
        QVERIFY(lines[1].contains("\"file\":\"-\""));
        QVERIFY(lines[2].contains(QFile::encodeName(m_first)));

        std::vector<int16_t> expected;
        for (const QString &file : {m_first, m_second, m_first}) {
            const testaudio::Reference reference = testaudio::referenceDecode(file);
            QVERIFY(reference.ok);
            const std::vector<int16_t> sound = withoutSilentFrames(reference.pcm.samples, 2);
            expected.insert(expected.end(), sound.begin(), sound.end());
        }
        std::vector<int16_t> played(size_t(bytes.size()) / sizeof(int16_t));
        std::memcpy(played.data(), bytes.constData(), played.size() * sizeof(int16_t));
        played = withoutSilentFrames(played, 2);
        QCOMPARE(played.size(), expected.size());
        QVERIFY(played == expected);
    }

    // Standard input that holds no MP3 is named as standard input, not as its
    // copy in the temporary folder, which is gone afterwards; "-" twice is
    // wrong usage.
    void standardInputNotMp3()
    {
        QTemporaryDir tmp;
        const CompanionRun run = runCompanion({"play", "-"}, {.stdinFile = m_bad, .tmpdir = tmp.path()});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.startsWith("mp3vantor32-cli: Cannot play standard input: "), run.err.constData());
        QVERIFY2(!run.err.contains(QFile::encodeName(tmp.path())), run.err.constData());
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(runCompanion({"play", "-", "-"}, {.stdinFile = m_bad}).status, 2);
    }

    // On a terminal the position line shows mm:ss, the length and the tag,
    // rewritten in place; q ends playing (status 0, the files after it not
    // played), n goes to the next file, Ctrl-C ends the program by SIGINT.
    // Each way the terminal's settings are as they were before.
    void keysOnTerminal_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("summaries");
        QTest::addColumn<int>("signal"); // the program ends by it; 0: exits with 0
        QTest::newRow("q ends playing") << QByteArray("q") << 1 << 0;
        QTest::newRow("n goes to the next file") << QByteArray("n") << 2 << 0;
        QTest::newRow("Ctrl-C") << QByteArray("\x03") << 0 << SIGINT;
    }

    void keysOnTerminal()
    {
        QFETCH(QByteArray, keys);
        QFETCH(int, summaries);
        QFETCH(int, signal);
        // Played in real time, and long enough that it does not end before the key does its work.
        const QString slow = path("slow.mp3");
        if (!QFile::exists(slow)) {
            QVERIFY(testaudio::encodeSineMp3(slow, 44100, 2, 8.0, 64, false, true).ok);
            QString reason;
            QVERIFY(writeId3v24Tag(slow, titled("Slow", "Tester"), &reason));
        }
        OnTerminal run({"play", slow, m_second}, path("terminal.raw"));
        QVERIFY(run.started());
        static const QRegularExpression position(QStringLiteral("\r00:0[1-9] / 00:08  Tester - Slow\x1b\\[K"));
        QVERIFY2(run.waitFor(position), run.screen().constData());
        run.type(keys);
        const int status = run.wait();
        QVERIFY2(status != -1, "the program did not end");
        if (signal) {
            QVERIFY(WIFSIGNALED(status));
            QCOMPARE(WTERMSIG(status), signal);
        } else {
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, run.screen().constData());
        }
        QCOMPARE(run.screen().count("\"command\":\"play\""), summaries);
        // The line is cleared at the end, and the keys were not echoed.
        QVERIFY(run.screen().contains("\r\x1b[K"));
        QVERIFY(!run.screen().contains("\rq") && !run.screen().contains("^C"));
        QVERIFY(sameTerminalSettings(run.now(), run.before()));
    }
};

QTEST_GUILESS_MAIN(TestPlayCommand)
#include "tst_play_command.moc"
