// The companion among the plumbing scripts meet: a pipe nobody empties, a
// FIFO nobody fills, standard streams closed by the shell, signals a shell
// ignores or sends to a whole loop, runs killed outright and a TMPDIR that is
// not there. Each case runs the real program in real processes.
#include "support/testaudio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The companion's private folders in `tmpdir` that hold a file besides the lock.
QStringList usedFolders(const QString &tmpdir)
{
    QStringList used;
    for (const QString &name : QDir(tmpdir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QStringList files = QDir(tmpdir + "/" + name).entryList(QDir::Files | QDir::Hidden);
        files.removeAll("lock");
        files.removeAll("lock.new");
        if (!files.isEmpty())
            used << name;
    }
    return used;
}

// A FIFO of which this process holds one end (`flags`), so that the
// companion's end opens at once and then waits: nobody reads it, or nobody
// writes it. Without flags, no end is held.
class Fifo {
public:
    explicit Fifo(const QString &path, int flags = -1) : m_path(path)
    {
        m_made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (m_made && flags != -1)
            m_fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    }
    bool made() const { return m_made; }
    ~Fifo() { close(); }
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const QString &path() const { return m_path; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Bytes waiting in the pipe.
    int queued() const
    {
        int bytes = 0;
        return ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? bytes : -1;
    }

private:
    QString m_path;
    bool m_made = false;
    int m_fd = -1;
};

QProcessEnvironment withTmpdir(const QString &tmpdir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmpdir);
    return environment;
}

// Kills whatever is left of a process group when the test ends.
struct GroupGuard {
    pid_t group = 0;
    ~GroupGuard()
    {
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
};

} // namespace

class TestCompanionPlumbing : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_mp3;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString folder(const QString &name) const
    {
        const QString made = path(name);
        QDir().mkpath(made);
        return made;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A companion that ends early leaves a FIFO without its reader: the
        // write here then fails, and the test says so, instead of ending it.
        std::signal(SIGPIPE, SIG_IGN);
        m_mp3 = path("tone.mp3");
        // Its WAV (some 1.7 MB) is far more than a pipe holds.
        QVERIFY(testaudio::encodeSineMp3(m_mp3, 44100, 2, 10.0, 128, false, true).ok);
    }

    // The WAV goes to a FIFO that nobody reads. Once the pipe is full and the
    // write waits, one SIGTERM ends the program by that signal, and the
    // temporary folder is gone.
    void signalWhileStdoutIsAFullPipe()
    {
        const QString tmp = folder("full-pipe-tmp");
        Fifo fifo(path("full-pipe"), O_RDONLY | O_NONBLOCK);
        QVERIFY(fifo.isOpen());
        QProcess process;
        process.setProcessEnvironment(withTmpdir(tmp));
        process.setStandardOutputFile(fifo.path());
        process.start(QStringLiteral(VANTOR_CLI), {"decode", m_mp3, "-"});
        QVERIFY(process.waitForStarted());
        const int capacity = ::fcntl(fifo.fd(), F_GETPIPE_SZ);
        QVERIFY(capacity > 0);
        // The WAV is streamed in writes of at most PIPE_BUF bytes: the pipe is
        // as full as it gets once no such write fits.
        QVERIFY2(QTest::qWaitFor([&] { return fifo.queued() > capacity - PIPE_BUF; }, 60000), "the pipe never filled");
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(process.waitForFinished(10000), "the companion did not end on SIGTERM");
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), SIGTERM);
        QCOMPARE(entries(tmp), QStringList());
    }

    // Signals that were ignored when the companion started stay ignored: it
    // goes on reading its input and completes the file. SIGTERM still ends it
    // when it is not among them.
    void signalsIgnoredAtStartStayIgnored_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("signal");
        QTest::newRow("trap '' INT") << "INT" << SIGINT;
        QTest::newRow("nohup (HUP)") << "HUP" << SIGHUP;
        QTest::newRow("trap '' TERM") << "TERM" << SIGTERM;
    }
    void signalsIgnoredAtStartStayIgnored()
    {
        QFETCH(QString, name);
        QFETCH(int, signal);
        const QString tmp = folder("ignored-tmp-" + name);
        const QString wav = path("ignored-" + name + ".wav");
        Fifo fifo(path("ignored-" + name));
        QVERIFY(fifo.made());
        // The writing end opens once a reader has: the companion's shell.
        QProcess process;
        process.setProcessEnvironment(withTmpdir(tmp));
        process.start("sh",
                      {"-c", QStringLiteral("trap '' %1; exec \"$0\" decode - \"$1\" < \"$2\"").arg(name),
                       QStringLiteral(VANTOR_CLI), wav, fifo.path()});
        QVERIFY(process.waitForStarted());
        int writer = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                writer = ::open(QFile::encodeName(fifo.path()).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return writer >= 0;
            },
            10000));
        const QByteArray mp3 = fileBytes(m_mp3);
        QCOMPARE(::write(writer, mp3.constData(), 4096), ssize_t(4096));
        QVERIFY(QTest::qWaitFor([&] { return !usedFolders(tmp).isEmpty(); }, 10000));
        ::kill(pid_t(process.processId()), signal);
        // The rest of the input, then its end: the decode completes.
        const int flags = ::fcntl(writer, F_GETFL);
        ::fcntl(writer, F_SETFL, flags & ~O_NONBLOCK);
        QCOMPARE(::write(writer, mp3.constData() + 4096, size_t(mp3.size() - 4096)), ssize_t(mp3.size() - 4096));
        ::close(writer);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QVERIFY(testaudio::inspectWav(wav).ok);
        QCOMPARE(entries(tmp), QStringList());
    }

    // Ctrl+C in a shell loop: the terminal sends SIGINT to the whole group.
    // The companion ends by SIGINT, so the shell ends the loop, as with cp.
    void ctrlCStopsAShellLoop()
    {
        const QString tmp = folder("loop-tmp");
        Fifo fifo(path("loop"));
        QVERIFY(fifo.made());
        QProcess shell;
        shell.setProcessEnvironment(withTmpdir(tmp));
        shell.setChildProcessModifier([] { ::setpgid(0, 0); });
        shell.start("bash",
                    {"-c", "while :; do \"$0\" decode - \"$1\" < \"$2\"; done", QStringLiteral(VANTOR_CLI),
                     path("loop.wav"), fifo.path()});
        QVERIFY(shell.waitForStarted());
        GroupGuard guard{pid_t(shell.processId())};
        int writer = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                writer = ::open(QFile::encodeName(fifo.path()).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return writer >= 0;
            },
            10000));
        QCOMPARE(::write(writer, "ID3", 3), ssize_t(3));
        QVERIFY(QTest::qWaitFor([&] { return !usedFolders(tmp).isEmpty(); }, 10000));
        ::kill(-pid_t(shell.processId()), SIGINT);
        const bool ended = shell.waitForFinished(20000);
        ::close(writer);
        QVERIFY2(ended, "the loop went on after Ctrl+C");
        QVERIFY(shell.exitStatus() == QProcess::CrashExit || shell.exitCode() == 128 + SIGINT);
        QCOMPARE(entries(tmp), QStringList());
        QVERIFY(!QFileInfo::exists(path("loop.wav")));
    }

    // Standard streams the shell closed: a closed input is said to be
    // closed; a batch makes its files and says its summaries were lost.
    void closedStandardStreams_data()
    {
        QTest::addColumn<QString>("redirections");
        QTest::addColumn<bool>("batch");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("decode - x <&-") << "<&-" << false << "Cannot decode standard input: it is closed." << 1;
        QTest::newRow("decode - x <&- >&-") << "<&- >&-" << false << "Cannot decode standard input: it is closed." << 1;
        QTest::newRow("decode x - >&-") << ">&-" << false << "standard output is closed." << 1;
        QTest::newRow("batch <&- >&-") << "<&- >&-" << true
                                       << "Cannot write the summary to standard output: it is closed." << 1;
        QTest::newRow("batch -q <&- >&-") << "<&- >&-" << true << "" << 0;
    }
    void closedStandardStreams()
    {
        QFETCH(QString, redirections);
        QFETCH(bool, batch);
        QFETCH(QString, message);
        QFETCH(int, status);
        const QString out = folder(QStringLiteral("closed-%1").arg(QTest::currentDataTag()).replace('&', 'c'));
        QStringList args;
        if (batch) {
            const QString second = path("second.mp3");
            if (!QFileInfo::exists(second))
                QVERIFY(QFile::copy(m_mp3, second));
            args << "decode";
            if (message.isEmpty())
                args << "-q";
            args << "--output-dir" << out << m_mp3 << second;
        } else if (QString(QTest::currentDataTag()).startsWith("decode -")) {
            // clang-format off
            args << "decode" << "-" << out + "/x.wav";
            // clang-format on
        } else {
            args << "decode" << m_mp3 << "-";
        }
        QProcess process;
        process.start("sh", QStringList{"-c", "exec \"$0\" \"$@\" " + redirections, QStringLiteral(VANTOR_CLI)} + args);
        QVERIFY(process.waitForFinished(60000));
        const QByteArray errors = process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == status, errors.constData());
        if (message.isEmpty())
            QCOMPARE(errors, QByteArray());
        else
            QVERIFY2(errors.contains(message.toUtf8()), errors.constData());
        QVERIFY2(!errors.contains("temporarily unavailable"), errors.constData());
        if (batch) {
            QCOMPARE(entries(out).size(), 2);
            for (const QString &name : entries(out))
                QVERIFY(testaudio::inspectWav(out + "/" + name).ok);
        } else {
            QCOMPARE(entries(out), QStringList());
        }
    }

    // A run killed outright leaves its private folder; the next run removes
    // it, and keeps the folder of a run that still lives. Liveness is the
    // lock the live run holds, whatever its process id.
    void laterRunRemovesAKilledRunsFolder()
    {
        const QString tmp = folder("killed-tmp");
        const QString out = folder("killed-out");
        const QByteArray mp3 = fileBytes(m_mp3);

        // Both wait on their standard input, a FIFO whose writing end is held here.
        Fifo liveInput(path("live-input"), O_RDWR);
        Fifo killedInput(path("killed-input"), O_RDWR);
        QVERIFY(liveInput.isOpen() && killedInput.isOpen());
        const auto startReading = [&](QProcess &process, Fifo &input, const QString &wav) {
            process.setProcessEnvironment(withTmpdir(tmp));
            process.setStandardInputFile(input.path());
            process.start(QStringLiteral(VANTOR_CLI), {"decode", "-", wav});
        };
        QProcess live;
        startReading(live, liveInput, out + "/live.wav");
        QVERIFY(live.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return usedFolders(tmp).size() == 1; }, 10000));
        const QStringList liveFolder = usedFolders(tmp);

        QProcess killed;
        startReading(killed, killedInput, out + "/killed.wav");
        QVERIFY(killed.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return usedFolders(tmp).size() == 2; }, 10000));
        ::kill(pid_t(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished(10000));
        QCOMPARE(usedFolders(tmp).size(), 2);

        QProcess later;
        later.setProcessEnvironment(withTmpdir(tmp));
        later.start(QStringLiteral(VANTOR_CLI), {"decode", m_mp3, out + "/later.wav"});
        QVERIFY(later.waitForFinished(60000));
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(entries(tmp), liveFolder);

        // The live run was left alone: it completes its file.
        for (qsizetype done = 0; done < mp3.size();) {
            const ssize_t put = ::write(liveInput.fd(), mp3.constData() + done, size_t(mp3.size() - done));
            QVERIFY(put > 0);
            done += put;
        }
        liveInput.close();
        QVERIFY(live.waitForFinished(60000));
        QVERIFY2(live.exitCode() == 0, live.readAllStandardError().constData());
        QVERIFY(testaudio::inspectWav(out + "/live.wav").ok);
        QCOMPARE(entries(tmp), QStringList());
    }

    // Into a FIFO nothing can be gone back over: the MP3 gets no Xing/LAME
    // header frame (a placeholder there would stay all zeros) and starts with
    // its first audio frame. The audio frames are those a file gets after its
    // header frame.
    void encodeIntoAFifoStartsWithAudio()
    {
        const QString wav = path("fifo-input.wav");
        QVERIFY(testaudio::writeSineWav(wav, 44100, 2, 2.0));
        const QString file = path("fifo-reference.mp3");
        QProcess reference;
        reference.start(QStringLiteral(VANTOR_CLI), {"encode", "-q", wav, file});
        QVERIFY(reference.waitForFinished(60000));
        QCOMPARE(reference.exitCode(), 0);

        Fifo fifo(path("encoded"));
        QVERIFY(fifo.made());
        QProcess reader;
        reader.setStandardOutputFile(path("from-fifo.mp3"));
        reader.start("cat", {fifo.path()});
        QVERIFY(reader.waitForStarted());
        QProcess encoder;
        encoder.start(QStringLiteral(VANTOR_CLI), {"encode", wav, fifo.path()});
        QVERIFY(encoder.waitForFinished(60000));
        QVERIFY(reader.waitForFinished(60000));
        QVERIFY2(encoder.exitCode() == 0, encoder.readAllStandardError().constData());
        const QByteArray summary = encoder.readAllStandardOutput();
        QVERIFY2(summary.contains("\"headerFrames\":0"), summary.constData());

        const QByteArray whole = fileBytes(file);
        const qsizetype secondFrame = testaudio::frameHeaderAt(whole, 1);
        QVERIFY(secondFrame > 0);
        const QByteArray streamed = fileBytes(path("from-fifo.mp3"));
        QCOMPARE(streamed.size(), whole.size() - secondFrame);
        QVERIFY(streamed == whole.mid(secondFrame));
        // Every frame is audio as libmpg123 counts it.
        const testaudio::Mp3Frames frames = testaudio::scanFrames(path("from-fifo.mp3"));
        QVERIFY(frames.ok);
        QVERIFY2(summary.contains(QStringLiteral("\"frames\":%1,").arg(frames.frames).toUtf8()), summary.constData());
    }

    // A TMPDIR that names no folder is an error that names it; nothing is
    // copied into the working folder instead.
    void missingTmpdirIsAnError()
    {
        const QString work = folder("missing-tmpdir-work");
        const QString missing = path("no such folder");
        QProcess process;
        process.setProcessEnvironment(withTmpdir(missing));
        process.setWorkingDirectory(work);
        process.setStandardInputFile(m_mp3);
        process.start(QStringLiteral(VANTOR_CLI), {"decode", "-", "out.wav"});
        QVERIFY(process.waitForFinished(60000));
        const QByteArray errors = process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(errors.contains(QStringLiteral("TMPDIR names \"%1\", which does not exist").arg(missing).toUtf8()),
                 errors.constData());
        QCOMPARE(entries(work), QStringList());
        QVERIFY(!QFileInfo::exists(missing));
    }
};

QTEST_GUILESS_MAIN(TestCompanionPlumbing)
#include "tst_companion_plumbing.moc"
