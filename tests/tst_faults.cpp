// Failing disks under the real engine and encoder: a write that fails part-way
// (the file size limit, a full disk), a folder the user may not write to, a
// missing folder and a folder path that names a file. Each conversion ends
// with a clear message, leaves nothing behind in the target folder, and leaves
// a file that stood at the target byte for byte as it was. And a conversion
// killed part-way (the companion program, mp3vantor32-cli) leaves at most its
// temporary file, which the next conversion into that folder removes.
#include "app/realfactory.h"
#include "components/componenterror.h"
#include "components/encoder.h"
#include "components/playerengine.h"
#include "support/ordinaryuser.h"
#include "support/testaudio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Fault { FileSizeLimit, FullDisk, ReadOnlyFolder, MissingFolder, ParentIsFile };
enum class Conversion { Decode, Encode };

// How a conversion ended.
struct Result {
    bool finished = false; // the final report came
    bool hung = false;     // neither the final report nor a failure came
    bool atStart = false;  // refused before it started (status, thrown error)
    QString message;
};

// While it lives, no file of the process may grow past `bytes`.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};

Result decode(ComponentFactory &factory, const QString &in, const QString &out)
{
    Result result;
    std::unique_ptr<PlayerEngine> engine = factory.createPlayerEngine();
    QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
    QSignalSpy errors(engine.get(), &PlayerEngine::ErrorOccurred);
    const qint16 status = engine->OpenFile(in, out);
    const qint32 frames = engine->FrameCount();
    try {
        if (engine->Play() < 0 || status < 0)
            result.atStart = true;
    } catch (const ComponentError &error) {
        result.atStart = true;
        result.message = error.message();
        return result;
    }
    result.hung = !QTest::qWaitFor(
        [&] { return !errors.isEmpty() || (!positions.isEmpty() && positions.last().at(0).toInt() == frames); },
        result.atStart ? 5000 : 30000);
    if (!errors.isEmpty())
        result.message = errors.first().at(0).toString();
    else
        result.finished = !result.hung;
    return result;
}

Result encode(ComponentFactory &factory, const QString &in, const QString &out)
{
    Result result;
    std::unique_ptr<Encoder> encoder = factory.createEncoder();
    QSignalSpy progress(encoder.get(), &Encoder::EncodeProgress);
    QSignalSpy failures(encoder.get(), &Encoder::ErrorOccurred);
    try {
        encoder->Open(in, out);
        encoder->Encode();
    } catch (const ComponentError &error) {
        result.atStart = true;
        result.message = error.message();
        return result;
    }
    result.hung = !QTest::qWaitFor(
        [&] {
            return !failures.isEmpty()
                || (!progress.isEmpty() && progress.last().at(0).toInt() == encoder->GetFrameCount());
        },
        30000);
    if (!failures.isEmpty())
        result.message = failures.first().at(0).toString();
    else
        result.finished = !result.hung;
    return result;
}

// The companion program run in a child process of its own (fork and exec, no
// shell), its standard output and error going to `log`.
class Companion {
public:
    Companion(const QStringList &arguments, const QString &log)
    {
        QList<QByteArray> words{QByteArrayLiteral(VANTOR_CLI)};
        for (const QString &a : arguments)
            words.append(QFile::encodeName(a));
        std::vector<char *> argv;
        for (QByteArray &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        const QByteArray logPath = QFile::encodeName(log);
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Companion()
    {
        if (running()) {
            kill();
        }
    }
    bool started() const { return m_pid > 0; }
    bool running()
    {
        if (m_done || m_pid <= 0)
            return false;
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_done = true;
        return !m_done;
    }
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_done = true;
    }
    // Waits up to `ms` for the end; the exit status, or -1 for a signal or a timeout.
    int wait(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (running() && clock.elapsed() < ms)
            QThread::msleep(5);
        if (running())
            return -1;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    bool killedBySignal() const { return m_done && WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGKILL; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_done = false;
};

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Conversion)

class TestFaults : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    RealComponentFactory m_factory;
    QString m_mp3, m_wav;
    QString m_mounted; // the small tmpfs, when one could be mounted
    int m_injected = 0;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Open to everyone, so that an ordinary user reads the inputs.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7755));
        // A write past the size limit then fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        m_mp3 = path(QStringLiteral("tone.mp3"));
        m_wav = path(QStringLiteral("tone.wav"));
        // 3 s decode into about 530 kB of WAV; 10 s encode into about 160 kB of MP3.
        QVERIFY(writeBytes(m_mp3, testaudio::toneMp3(44100, 2, 3.0, 128)));
        QVERIFY(writeBytes(m_wav, testaudio::toneWav(44100, 2, 441000)));
    }

    void cleanupTestCase()
    {
        if (!m_mounted.isEmpty())
            umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
        qInfo("faults injected: %d", m_injected);
    }

    void failingWrite_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Conversion>("conversion");
        const std::pair<const char *, Fault> faults[] = {
            {"file size limit", Fault::FileSizeLimit},   {"full disk", Fault::FullDisk},
            {"read-only folder", Fault::ReadOnlyFolder}, {"missing folder", Fault::MissingFolder},
            {"parent is a file", Fault::ParentIsFile},
        };
        for (const auto &[name, fault] : faults) {
            QTest::addRow("decode, %s", name) << fault << Conversion::Decode;
            QTest::addRow("encode, %s", name) << fault << Conversion::Encode;
        }
    }

    void failingWrite()
    {
        QFETCH(Fault, fault);
        QFETCH(Conversion, conversion);
        const QString extension = conversion == Conversion::Decode ? QStringLiteral(".wav") : QStringLiteral(".mp3");
        const QString tag = QString::fromLatin1(QTest::currentDataTag())
                                .replace(QLatin1String(", "), QLatin1String("-"))
                                .replace(QLatin1Char(' '), QLatin1Char('-'));

        QString folder = path(tag);
        QDir().mkpath(folder);
        QString target = QDir(folder).filePath(QStringLiteral("out") + extension);
        const QByteArray previous = QByteArray("the user's own file, which must survive\n").repeated(20);
        bool existing = true;

        switch (fault) {
        case Fault::FileSizeLimit:
            break;
        case Fault::FullDisk:
            if (!mountSmallDisk(folder))
                QSKIP("no small tmpfs can be mounted here");
            break;
        case Fault::ReadOnlyFolder:
            break;
        case Fault::MissingFolder:
            target = QDir(folder).filePath(QStringLiteral("no such folder/out") + extension);
            existing = false;
            break;
        case Fault::ParentIsFile:
            QVERIFY(writeBytes(QDir(folder).filePath(QStringLiteral("a file")), previous));
            target = QDir(folder).filePath(QStringLiteral("a file/out") + extension);
            existing = false;
            break;
        }
        if (existing)
            QVERIFY(writeBytes(target, previous));
        if (fault == Fault::ReadOnlyFolder)
            QFile::setPermissions(folder, QFileDevice::Permissions(0x5555));
        const QStringList before = entries(folder);

        Result result;
        {
            OrdinaryUser user(fault == Fault::ReadOnlyFolder);
            FileSizeLimit limit(fault == Fault::FileSizeLimit ? 64 * 1024 : RLIM_INFINITY);
            result = conversion == Conversion::Decode ? decode(m_factory, m_mp3, target)
                                                      : encode(m_factory, m_wav, target);
        }
        ++m_injected;
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));

        QVERIFY2(!result.hung, "the conversion neither finished nor failed");
        QVERIFY2(!result.finished, "the conversion reported success");
        QVERIFY2(!result.message.isEmpty(), "no message");
        // The message names what could not be written: the file, or the folder that is missing.
        const QString named = fault == Fault::MissingFolder ? QStringLiteral("no such folder")
            : fault == Fault::ParentIsFile                  ? QStringLiteral("a file")
                                                            : QFileInfo(target).fileName();
        QVERIFY2(result.message.contains(named), qPrintable(result.message));
        if (fault == Fault::FileSizeLimit || fault == Fault::FullDisk)
            QVERIFY2(!result.atStart, "the write was meant to fail part-way");
        QCOMPARE(entries(folder), before);
        if (existing)
            QCOMPARE(fileBytes(target), previous);
    }

    void killedMidConversion_data()
    {
        QTest::addColumn<Conversion>("conversion");
        QTest::newRow("decode") << Conversion::Decode;
        QTest::newRow("encode") << Conversion::Encode;
    }

    void killedMidConversion()
    {
        QFETCH(Conversion, conversion);
        const bool decoding = conversion == Conversion::Decode;
        // Long enough that the conversion is caught while it writes.
        const QString input = path(decoding ? QStringLiteral("long.mp3") : QStringLiteral("long.wav"));
        if (!QFile::exists(input))
            QVERIFY(writeBytes(input,
                               decoding ? testaudio::toneMp3(44100, 2, 120.0, 128)
                                        : testaudio::toneWav(44100, 2, 44100 * 120)));
        const QString folder = path(decoding ? QStringLiteral("killed-decode") : QStringLiteral("killed-encode"));
        QDir().mkpath(folder);
        const QString target = QDir(folder).filePath(decoding ? QStringLiteral("out.wav") : QStringLiteral("out.mp3"));
        const QByteArray previous("the user's own file, which must survive\n");
        QVERIFY(writeBytes(target, previous));
        const QStringList arguments{decoding ? QStringLiteral("decode") : QStringLiteral("encode"), input, target};

        // Killed as soon as its temporary file has taken some of the output.
        const QString log = path(QStringLiteral("companion.log"));
        Companion victim(arguments, log);
        QVERIFY(victim.started());
        QString temporary;
        QElapsedTimer clock;
        clock.start();
        while (temporary.isEmpty() && victim.running() && clock.elapsed() < 30000) {
            for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
                if (entry.fileName() != QLatin1String("out.wav") && entry.fileName() != QLatin1String("out.mp3")
                    && entry.size() > 64 * 1024)
                    temporary = entry.fileName();
            if (temporary.isEmpty())
                QThread::usleep(500);
        }
        if (temporary.isEmpty()) {
            const int status = victim.wait(0);
            QFAIL(qPrintable(QStringLiteral("the conversion was not caught while writing (exit status %1): %2")
                                 .arg(status)
                                 .arg(QString::fromUtf8(fileBytes(log)))));
        }
        victim.kill();
        QVERIFY(victim.killedBySignal());
        ++m_injected;

        // Only the temporary file is left, and the user's file is as it was.
        QStringList expected{QFileInfo(target).fileName(), temporary};
        expected.sort();
        QCOMPARE(entries(folder), expected);
        QCOMPARE(fileBytes(target), previous);

        // The same conversion again runs to the end, and removes the temporary
        // file, whose writer no longer exists.
        Companion again(arguments, log);
        QVERIFY(again.started());
        QVERIFY2(again.wait(60000) == 0, fileBytes(log).constData());
        QCOMPARE(entries(folder), QStringList{QFileInfo(target).fileName()});
        if (decoding) {
            const testaudio::AudioFacts wav = testaudio::inspectWav(target);
            QVERIFY(wav.ok);
            QCOMPARE(wav.rate, 44100L);
            QVERIFY(qAbs(wav.frames - 44100 * 120) < 1152);
        } else {
            const testaudio::AudioFacts mp3 = testaudio::inspectMp3(target);
            QVERIFY(mp3.ok);
            // 120 s at 1152 samples a frame.
            QVERIFY(qAbs(mp3.frames - 44100 * 120 / 1152) <= 3);
        }
    }

private:
    // Mounts a 64 kB tmpfs on `folder`; false where this machine does not allow it.
    bool mountSmallDisk(const QString &folder)
    {
        if (!m_mounted.isEmpty())
            umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
        m_mounted.clear();
        if (mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755")
            != 0)
            return false;
        m_mounted = folder;
        return true;
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
