// The companion's output files against what scripts meet: an output that is an
// input under another name, a file that appears meanwhile under --no-clobber,
// a live writer in another PID namespace sharing the folder, /dev/stdout and
// other open descriptors, names that are not UTF-8 or that fill 255 bytes, and
// programs with set-ID bits. Each runs the real program on real files.
#include "support/companionrun.h"
#include "support/filebytes.h"
#include "support/testaudio.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Setup {
    QString appendStdoutTo = {}; // stdout opened to append to this file ("... >> FILE")
    bool merged = false;         // stderr where stdout goes ("2>&1")
    QString tmpdir = {};
};

// Waits for the run's end; what went to a file or was merged is not read back.
CompanionRun finish(QProcess &process, const Setup &setup = {})
{
    CompanionRun result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (setup.appendStdoutTo.isEmpty())
        result.out = process.readAllStandardOutput();
    if (!setup.merged)
        result.err = process.readAllStandardError();
    return result;
}

void prepare(QProcess &process, const Setup &setup)
{
    if (!setup.appendStdoutTo.isEmpty())
        process.setStandardOutputFile(setup.appendStdoutTo, QIODevice::Append);
    if (setup.merged)
        process.setProcessChannelMode(QProcess::MergedChannels);
    if (!setup.tmpdir.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), setup.tmpdir);
        process.setProcessEnvironment(environment);
    }
}

CompanionRun run(const QStringList &args, const Setup &setup = {})
{
    QProcess process;
    prepare(process, setup);
    process.start(QStringLiteral(VANTOR_CLI), args);
    return finish(process, setup);
}

// Runs the companion with each word passed through printf's %b, so that a
// word may hold bytes that are not UTF-8 ("\377").
CompanionRun runWithBytes(const QStringList &words)
{
    QString script = QStringLiteral("exec \"$0\"");
    for (int i = 1; i <= words.size(); ++i)
        script += QStringLiteral(" \"$(printf %b \"$%1\")\"").arg(i);
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), QStringList{"-c", script, QStringLiteral(VANTOR_CLI)} + words);
    return finish(process);
}

// The names in a folder as bytes, as the file system holds them.
QList<QByteArray> rawEntries(const QString &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

QStringList temporaryFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
}

// Waits for a writer's temporary file in a folder to be written to, through
// inotify, so that the writer can be stopped while it is at work: past its
// first write it has made and locked the file.
class TemporaryFileWatch {
public:
    explicit TemporaryFileWatch(const QString &folder) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MODIFY);
    }
    ~TemporaryFileWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // The name of the first "*.part" file written to, or empty after `ms`.
    QString wait(int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (m_fd >= 0 && !deadline.hasExpired()) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, int(deadline.remainingTime())) <= 0)
                continue;
            alignas(inotify_event) char buffer[8192];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; got > 0 && at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QByteArray name(event->len ? event->name : "");
                if (name.endsWith(".part"))
                    return QFile::decodeName(name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return {};
    }

private:
    int m_fd;
};

// The children of a process, from /proc.
QList<pid_t> childrenOf(pid_t pid)
{
    QList<pid_t> children;
    const QByteArray list = fileBytes(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    for (const QByteArray &word : list.simplified().split(' '))
        if (!word.isEmpty())
            children << pid_t(word.toInt());
    return children;
}

// Sends SIGSTOP, and waits until the process stands stopped (the signal is
// delivered after kill() returns).
bool stop(pid_t pid)
{
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const QByteArray stat = fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype end = stat.lastIndexOf(')');
        if (end < 0 || stat.size() < end + 3)
            return false;
        const char state = stat.at(end + 2);
        if (state == 'T' || state == 'Z')
            return state == 'T';
        ::usleep(1000);
    }
    return false;
}

// Starts `process` with `start`, and stops the writer that `writer` finds (a
// process id) as soon as it writes to its temporary file in `folder`. Answers
// the temporary file's name once the writer stands stopped with the file still
// there; empty when the writer was too quick and finished first (the run is
// then waited for), so that the caller can try again.
QString stopWhileWriting(QProcess &process, const QString &folder, const std::function<void()> &start,
                         const std::function<pid_t()> &writer, pid_t *stopped)
{
    TemporaryFileWatch watch(folder);
    start();
    const QString name = watch.wait(60000);
    *stopped = name.isEmpty() ? 0 : writer();
    if (*stopped > 0 && stop(*stopped) && QFileInfo::exists(QDir(folder).filePath(name)))
        return name;
    if (*stopped > 0)
        ::kill(*stopped, SIGCONT);
    finish(process);
    return {};
}

} // namespace

class TestOutputFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_wav;     // 2 s of tone
    QString m_mp3;     // the same, encoded
    QString m_longWav; // long enough to stop its encoding midway
    QString m_longMp3; // long enough to stop its decoding midway

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_wav = m_dir.filePath("tone.wav");
        m_mp3 = m_dir.filePath("tone.mp3");
        m_longWav = m_dir.filePath("long.wav");
        m_longMp3 = m_dir.filePath("long.mp3");
        QVERIFY(testaudio::writeSineWav(m_wav, 44100, 2, 2.0));
        QVERIFY(testaudio::encodeSineMp3(m_mp3, 44100, 2, 2.0, 128, false, true).ok);
        QVERIFY(testaudio::writeSineWav(m_longWav, 44100, 1, 60.0));
        QVERIFY(testaudio::encodeSineMp3(m_longMp3, 44100, 1, 180.0, 64, false, true).ok);
    }

    // An output that is an input under any name (the same path, a symbolic or
    // a hard link, an output folder that holds an input of the output's name,
    // /dev/stdout appending to it) is refused before anything is written, with
    // or without --mono and --rate, and the input stays as it was.
    void outputThatIsAnInputIsRefused_data()
    {
        QTest::addColumn<QStringList>("args"); // {dir}: the row's folder
        QTest::addColumn<QString>("kept");     // the input that must survive
        QTest::addColumn<QString>("appendStdoutTo");

        const QString mp3 = "{dir}/in.mp3", wav = "{dir}/in.wav";
        QTest::newRow("decode --mono, the same path") << QStringList{"decode", "--mono", mp3, mp3} << mp3 << QString();
        QTest::newRow("decode --rate, the same path")
            << QStringList{"decode", "--rate", "8000", mp3, mp3} << mp3 << QString();
        QTest::newRow("decode --mono, a symbolic link")
            << QStringList{"decode", "--mono", mp3, "{dir}/link.wav"} << mp3 << QString();
        QTest::newRow("decode --rate, a hard link")
            << QStringList{"decode", "--rate", "8000", mp3, "{dir}/hard.wav"} << mp3 << QString();
        QTest::newRow("encode --mono, a hard link")
            << QStringList{"encode", "--mono", wav, "{dir}/hard.mp3"} << wav << QString();
        QTest::newRow("decode --mono, the output folder holds the input")
            << QStringList{"decode", "--mono", "--output-dir", "{dir}/d", "{dir}/d/song.wav"} << "{dir}/d/song.wav"
            << QString();
        QTest::newRow("decode, the output folder holds another input")
            << QStringList{"decode", "--output-dir", "{dir}/d", mp3, "{dir}/other.mp3"} << "{dir}/d/in.wav"
            << QString();
        QTest::newRow("encode, the output folder holds another input")
            << QStringList{"encode", "--jobs", "1", "--output-dir", "{dir}/d", wav, "{dir}/other.wav"}
            << "{dir}/d/in.mp3" << QString();
        QTest::newRow("decode into /dev/stdout appending to the input")
            << QStringList{"decode", mp3, "/dev/stdout"} << mp3 << mp3;
    }

    void outputThatIsAnInputIsRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, kept);
        QFETCH(QString, appendStdoutTo);
        QTemporaryDir dir;
        const auto at = [&](QString text) { return text.replace("{dir}", dir.path()); };
        QVERIFY(QFile::copy(m_mp3, dir.filePath("in.mp3")));
        QVERIFY(QFile::copy(m_wav, dir.filePath("in.wav")));
        QVERIFY(QFile::link(dir.filePath("in.mp3"), dir.filePath("link.wav")));
        QCOMPARE(::link(QFile::encodeName(dir.filePath("in.mp3")), QFile::encodeName(dir.filePath("hard.wav"))), 0);
        QCOMPARE(::link(QFile::encodeName(dir.filePath("in.wav")), QFile::encodeName(dir.filePath("hard.mp3"))), 0);
        QVERIFY(QDir(dir.path()).mkdir("d"));
        QVERIFY(QFile::copy(m_mp3, dir.filePath("d/song.wav"))); // MP3s and a WAV under the other's extension
        QVERIFY(QFile::copy(m_mp3, dir.filePath("d/in.wav")));
        QVERIFY(QFile::copy(m_wav, dir.filePath("d/in.mp3")));
        // Inputs by other names: the first input's output would replace them.
        QVERIFY(QFile::link(dir.filePath("d/in.wav"), dir.filePath("other.mp3")));
        QVERIFY(QFile::link(dir.filePath("d/in.mp3"), dir.filePath("other.wav")));
        for (QString &arg : args)
            arg = at(arg);
        const QByteArray before = fileBytes(at(kept));

        const CompanionRun result = run(args, {.appendStdoutTo = at(appendStdoutTo)});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains("is the input file"), result.err.constData());
        QCOMPARE(fileBytes(at(kept)), before);
        QCOMPARE(temporaryFiles(dir.path()) + temporaryFiles(dir.filePath("d")), QStringList());
    }

    // --no-clobber: a file that another program puts at the output's name while
    // the conversion runs is kept byte for byte, and the job is reported skipped.
    void noClobberKeepsAFileThatAppears_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("encode");
        QTest::newRow("encode") << QStringList{} << true;
        QTest::newRow("decode") << QStringList{} << false;
        QTest::newRow("decode --rate") << QStringList{"--rate", "22050"} << false;
    }

    void noClobberKeepsAFileThatAppears()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, encode);
        QTemporaryDir out;
        QTemporaryDir scratch; // the companion's own temporary folder, elsewhere
        const QString target = out.filePath(encode ? "song.mp3" : "song.wav");
        const QByteArray theirs("written by another program meanwhile\n");
        const QStringList args = QStringList{encode ? "encode" : "decode", "--no-clobber"} + options
            + QStringList{encode ? m_longWav : m_longMp3, target};

        for (int attempt = 0; attempt < 5; ++attempt) {
            QProcess process;
            prepare(process, {.tmpdir = scratch.path()});
            pid_t stopped = 0;
            const QString temporary = stopWhileWriting(
                process, out.path(), [&] { process.start(QStringLiteral(VANTOR_CLI), args); },
                [&] { return pid_t(process.processId()); }, &stopped);
            if (temporary.isEmpty()) {
                QFile::remove(target);
                continue;
            }
            QVERIFY(writeBytes(target, theirs));
            ::kill(stopped, SIGCONT);
            const CompanionRun result = finish(process);
            QCOMPARE(result.status, 0);
            QCOMPARE(fileBytes(target), theirs);
            const QJsonObject summary = QJsonDocument::fromJson(result.out).object();
            QCOMPARE(summary.value("status").toString(), QString("skipped"));
            QCOMPARE(summary.value("output").toString(), target);
            QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{QFileInfo(target).fileName()});
            return;
        }
        QFAIL("each conversion ended before it could be stopped midway");
    }

    // The clean-up of dead writers' temporary files spares a writer that lives
    // in another PID namespace (a container sharing the folder), whose process
    // id means nothing here: the writer holds a lock on its file.
    void liveWriterInAnotherPidNamespaceKeepsItsFile()
    {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed");
        // As root, or else as root of a user namespace of its own.
        QStringList prefix;
        for (const QStringList &candidate : {QStringList{}, QStringList{"--user", "--map-root-user"}}) {
            QProcess probe;
            probe.start(unshare,
                        candidate
                            + QStringList{"--pid", "--fork", "--mount-proc", "/bin/sh", "-c",
                                          "echo 500 > /proc/sys/kernel/ns_last_pid"});
            if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
                prefix = candidate + QStringList{"--pid", "--fork", "--mount-proc"};
                break;
            }
        }
        if (prefix.isEmpty())
            QSKIP("unshare may not make a PID namespace here");
        if (!QFileInfo::exists(QStringLiteral("/proc/%1/task/%1/children").arg(::getpid())))
            QSKIP("this kernel does not list a process's children in /proc, where the writer is found");

        // The writer's process id in its namespace is one that no process has here.
        const int pidMax = fileBytes("/proc/sys/kernel/pid_max").trimmed().toInt();
        pid_t inner = 0;
        for (pid_t candidate = pid_t(pidMax) - 2; candidate > pidMax - 10000 && inner == 0; --candidate)
            if (::kill(candidate, 0) != 0 && errno == ESRCH)
                inner = candidate;
        QVERIFY(inner > 0);

        QTemporaryDir out;
        const QString target = out.filePath("long.mp3");
        const QString script = QStringLiteral(
            "echo \"$1\" > /proc/sys/kernel/ns_last_pid || exit 97; shift; \"$0\" \"$@\" & wait $!");
        for (int attempt = 0; attempt < 5; ++attempt) {
            QProcess container;
            pid_t stopped = 0;
            const QString temporary = stopWhileWriting(
                container, out.path(),
                [&] {
                    container.start(unshare,
                                    prefix
                                        + QStringList{"/bin/sh", "-c", script, QStringLiteral(VANTOR_CLI),
                                                      QString::number(inner - 1), "encode", "--quiet", m_longWav,
                                                      target});
                },
                [&] {
                    const QList<pid_t> shell = childrenOf(pid_t(container.processId()));
                    const QList<pid_t> companion = shell.isEmpty() ? QList<pid_t>{} : childrenOf(shell.first());
                    return companion.isEmpty() ? pid_t(0) : companion.first();
                },
                &stopped);
            if (temporary.isEmpty())
                continue;
            QVERIFY2(temporary.contains(QStringLiteral(".%1.").arg(inner)), qPrintable(temporary));

            // Another run writes into the same folder meanwhile, and cleans up there.
            const CompanionRun other = run({"encode", m_wav, out.filePath("other.mp3")});
            const bool spared = QFileInfo::exists(out.filePath(temporary));
            ::kill(stopped, SIGCONT);
            const CompanionRun writer = finish(container);
            QCOMPARE(other.status, 0);
            QVERIFY2(spared, "the live writer's temporary file was removed");
            QVERIFY2(writer.status == 0, writer.err.constData());
            QVERIFY(testaudio::scanFrames(target).ok);
            QCOMPARE(temporaryFiles(out.path()), QStringList());
            return;
        }
        QFAIL("each encoding ended before it could be stopped midway");
    }

    // An output path that names an open descriptor (/dev/stdout, /dev/fd/1,
    // /proc/self/fd/1, a link to one) is written through it, where the shell
    // opened it: appended to a file opened to append. No summary goes into the
    // stream that carries the audio.
    void outputThroughAnOpenDescriptor_data()
    {
        QTest::addColumn<bool>("encode");
        QTest::addColumn<QString>("output"); // {dir}: the row's folder
        QTest::addColumn<bool>("merged");
        QTest::newRow("decode to /dev/stdout >> log") << false << "/dev/stdout" << false;
        QTest::newRow("decode to /proc/self/fd/1 >> log") << false << "/proc/self/fd/1" << false;
        QTest::newRow("decode to /dev/fd/1 >> log 2>&1") << false << "/dev/fd/1" << true;
        QTest::newRow("decode to a link to /dev/stdout >> log") << false << "{dir}/stdout.wav" << false;
        QTest::newRow("encode to /dev/stdout >> log 2>&1") << true << "/dev/stdout" << true;
        QTest::newRow("decode to /dev/fd/3 3>> log") << false << "/dev/fd/3" << false;
    }

    void outputThroughAnOpenDescriptor()
    {
        QFETCH(bool, encode);
        QFETCH(QString, output);
        QFETCH(bool, merged);
        QTemporaryDir dir;
        QVERIFY(QFile::link("/dev/stdout", dir.filePath("stdout.wav")));
        const QString command = encode ? "encode" : "decode";
        const QString input = encode ? m_wav : m_mp3;
        const QString reference = dir.filePath("reference");
        QCOMPARE(run({command, input, reference}).status, 0);
        const QString log = dir.filePath("log");
        const QByteArray earlier("an earlier line of the log\n");
        QVERIFY(writeBytes(log, earlier));

        output.replace("{dir}", dir.path());
        const bool third = output == "/dev/fd/3"; // a descriptor the shell opened beside the standard three
        CompanionRun result;
        if (third) {
            QProcess shell;
            shell.start("/bin/sh",
                        {"-c", "exec \"$0\" \"$1\" \"$2\" \"$3\" 3>>\"$4\"", QStringLiteral(VANTOR_CLI), command, input,
                         output, log});
            result = finish(shell);
        } else {
            result = run({command, input, output}, {.appendStdoutTo = log, .merged = merged});
        }
        QVERIFY2(result.status == 0, result.err.constData());
        QCOMPARE(fileBytes(log), earlier + fileBytes(reference));
        if (!merged) {
            const QByteArray lines = (third ? result.out : result.err).trimmed();
            const QJsonObject summary = QJsonDocument::fromJson(lines.split('\n').last()).object();
            QCOMPARE(summary.value("status").toString(), QString("done"));
        }
        QCOMPARE(QFileInfo(dir.filePath("stdout.wav")).isSymLink(), true);
    }

    // An output name is written under exactly its bytes, up to 255 of them in
    // any script; a name that is not UTF-8 (which the program cannot hold
    // exactly) is refused with a message saying so, and nothing is written.
    void outputNames_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("encode");
        QTest::addColumn<QByteArray>("name"); // as printf %b reads it
        QTest::addColumn<bool>("written");
        const QByteArray cjk = QString(83, QChar(0x97f3)).toUtf8(); // 249 bytes
        QTest::newRow("decode, not UTF-8") << QStringList{} << false << QByteArray("out\\377.wav") << false;
        QTest::newRow("encode, Latin-1") << QStringList{} << true << QByteArray("caf\\351.mp3") << false;
        QTest::newRow("decode --mono, not UTF-8")
            << QStringList{"--mono"} << false << QByteArray("\\351t\\351.wav") << false;
        QTest::newRow("decode, 83 CJK characters") << QStringList{} << false << cjk + ".wav" << true;
        QTest::newRow("encode with a tag, 83 CJK characters")
            << QStringList{"--title", "T"} << true << cjk + ".mp3" << true;
        QTest::newRow("decode --rate, 255 bytes")
            << QStringList{"--rate", "8000"} << false << QByteArray(251, 'a') + ".wav" << true;
    }

    void outputNames()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, encode);
        QFETCH(QByteArray, name);
        QFETCH(bool, written);
        QTemporaryDir out;
        const CompanionRun result = runWithBytes(
            QStringList{encode ? "encode" : "decode"} + options
            + QStringList{encode ? m_wav : m_mp3, out.path() + '/' + QString::fromUtf8(name)});
        if (written) { // those rows hold no escapes: the name is its bytes
            QVERIFY2(result.status == 0, result.err.constData());
            QCOMPARE(rawEntries(out.path()), QList<QByteArray>{name});
            const QString path = out.filePath(QString::fromUtf8(name));
            QVERIFY(encode ? testaudio::scanFrames(path).ok : testaudio::inspectWav(path).ok);
        } else {
            QCOMPARE(result.status, 1);
            QVERIFY2(result.err.contains("is not valid UTF-8"), result.err.constData());
            QCOMPARE(rawEntries(out.path()), QList<QByteArray>{});
        }
    }

    // A set-user-ID or set-group-ID program replaced (by root, as the test runs
    // in CI) keeps its other permissions but neither bit.
    void replacedProgramLosesSetIdBits_data()
    {
        QTest::addColumn<bool>("encode");
        QTest::addColumn<int>("mode");
        QTest::newRow("decode over set-user-ID") << false << 04755;
        QTest::newRow("encode over set-group-ID") << true << 02755;
    }

    void replacedProgramLosesSetIdBits()
    {
        QFETCH(bool, encode);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString target = dir.filePath("program");
        QVERIFY(writeBytes(target, "#!/bin/sh\n"));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        if ((info.st_mode & 06000) == 0)
            QSKIP("this file system keeps no set-ID bits");
        QCOMPARE(run({encode ? "encode" : "decode", encode ? m_wav : m_mp3, target}).status, 0);
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(mode) & 0777);
    }
};

QTEST_GUILESS_MAIN(TestOutputFiles)
#include "tst_outputfiles.moc"
