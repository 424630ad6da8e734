// The companion streaming into pipes: a decode's WAV and an encode's MP3 go
// into a FIFO as they are made, with no whole file kept anywhere, and equal
// what a file output holds (the WAV byte for byte, its header stating the
// length; the MP3 frame for frame, without the header frame). A reader that
// goes away, a signal and an input cut short while it is read, each while
// bytes have gone out. Real processes, real FIFOs.
#include "support/filebytes.h"
#include "support/testaudio.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A FIFO whose reading end this process holds (non-blocking), so the
// companion's end opens at once. Made as small as the system allows, so a
// writer fills it with the first bytes and then waits for the test to read.
class ReadFifo {
public:
    explicit ReadFifo(const QString &path) : m_path(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            return;
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
            (void)::fcntl(m_fd, F_SETPIPE_SZ, 4096);
    }
    ~ReadFifo() { close(); }
    bool isOpen() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }
    int capacity() const { return ::fcntl(m_fd, F_GETPIPE_SZ); }
    // Bytes waiting in the pipe.
    int queued() const
    {
        int bytes = 0;
        return ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    // Reads what is there now.
    QByteArray take()
    {
        QByteArray data;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return data;
            data.append(buffer, n);
        }
    }
    // Reads until the writer has closed its end and `process` has ended.
    QByteArray drain(QProcess &process)
    {
        QByteArray data;
        for (int idle = 0; idle < 60000;) {
            const QByteArray got = take();
            data += got;
            if (!got.isEmpty()) {
                idle = 0;
                continue;
            }
            if (process.state() == QProcess::NotRunning && take().isEmpty())
                break;
            process.waitForFinished(1);
            ++idle;
        }
        return data;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QString m_path;
    int m_fd = -1;
};

quint32 le32(const QByteArray &bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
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

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The byte offsets of the MPEG audio frames in `mp3`, walked header to header.
QList<qsizetype> frameOffsets(const QByteArray &mp3)
{
    QList<qsizetype> offsets;
    for (qsizetype at = testaudio::frameHeaderAt(mp3, 0); at >= 0 && at + 4 <= mp3.size();) {
        offsets << at;
        const quint8 b2 = quint8(mp3.at(at + 2));
        static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
        static const int rates[] = {44100, 48000, 32000, 0};
        const int bitrate = kbps[b2 >> 4] * 1000;
        const int rate = rates[(b2 >> 2) & 3];
        if (bitrate == 0 || rate == 0)
            break;
        at += 144 * bitrate / rate + ((b2 >> 1) & 1);
    }
    return offsets;
}

} // namespace

class TestCliStream : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_mp3;
    QString m_wav;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString folder(const QString &name) const
    {
        QDir().mkpath(path(name));
        return path(name);
    }

    // Starts the companion with its standard output on `fifo` and TMPDIR `tmp`.
    static void start(QProcess *process, const QStringList &args, const ReadFifo &fifo, const QString &tmp,
                      const QString &shellPrefix = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp);
        process->setProcessEnvironment(environment);
        process->setStandardOutputFile(fifo.path());
        if (shellPrefix.isEmpty())
            process->start(QStringLiteral(VANTOR_CLI), args);
        else
            process->start("sh",
                           QStringList{"-c", shellPrefix + " exec \"$0\" \"$@\"", QStringLiteral(VANTOR_CLI)} + args);
    }

    // One row for each command that streams.
    static void bothCommands()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("decode") << "decode";
        QTest::newRow("encode") << "encode";
    }

    // Waits until the companion has filled `fifo` and waits for it to be read.
    static bool waitFull(const ReadFifo &fifo)
    {
        const int capacity = fifo.capacity();
        return capacity > 0 && QTest::qWaitFor([&] { return fifo.queued() > capacity - PIPE_BUF; }, 60000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_wav = path("tone.wav");
        m_mp3 = path("tone.mp3");
        // 30 seconds: its WAV (5 MB) and its MP3 (480 kB) are far more than a pipe holds.
        QVERIFY(testaudio::writeSineWav(m_wav, 44100, 2, 30.0));
        QCOMPARE(QProcess::execute(VANTOR_CLI, {"-q", "encode", m_wav, m_mp3}), 0);
    }

    // The output flows while the conversion runs: the first bytes wait in the
    // pipe while no whole file exists in the private folder, and the process
    // goes on only as the pipe is read. The WAV equals the file decode byte
    // for byte, its header stating the length; the MP3 is the file encode's
    // audio frames, byte for byte, without the header frame before them.
    void streamsAsItIsMade_data() { bothCommands(); }
    void streamsAsItIsMade()
    {
        QFETCH(QString, command);
        const bool decode = command == "decode";
        const QString input = decode ? m_mp3 : m_wav;
        const QString file = path(decode ? "file.wav" : "file.mp3");
        QCOMPARE(QProcess::execute(VANTOR_CLI, {"-q", command, input, file}), 0);

        const QString tmp = folder("flow-tmp-" + command);
        ReadFifo fifo(path("flow-" + command));
        QVERIFY(fifo.isOpen());
        QProcess process;
        start(&process, {command, input, "-"}, fifo, tmp);
        QVERIFY(waitFull(fifo));
        QCOMPARE(process.state(), QProcess::Running);
        QCOMPARE(usedFolders(tmp), QStringList()); // nothing made whole first
        const QByteArray streamed = fifo.drain(process);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(process.readAllStandardError().contains("\"status\":\"done\""), "no summary on stderr");
        QCOMPARE(entries(tmp), QStringList());

        const QByteArray whole = fileBytes(file);
        if (decode) {
            QVERIFY(streamed.startsWith("RIFF") && streamed.mid(36, 4) == "data");
            QCOMPARE(le32(streamed, 4), quint32(streamed.size() - 8));
            QCOMPARE(le32(streamed, 40), quint32(30 * 44100 * 2 * 2));
            QCOMPARE(streamed, whole);
            return;
        }
        const QList<qsizetype> fileFrames = frameOffsets(whole);
        QVERIFY(fileFrames.size() > 1);
        const QByteArray headerFrame = whole.mid(fileFrames[0], fileFrames[1] - fileFrames[0]);
        QVERIFY(headerFrame.contains("Info") || headerFrame.contains("Xing"));
        QCOMPARE(streamed, whole.mid(fileFrames[1]));
        // No frame of the stream is a placeholder left all zeros (its side
        // information and main data, after the 4-byte header).
        const QList<qsizetype> frames = frameOffsets(streamed);
        QCOMPARE(frames.size(), fileFrames.size() - 1);
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const qsizetype end = i + 1 < frames.size() ? frames[i + 1] : streamed.size();
            const QByteArray body = streamed.mid(frames[i] + 4, end - frames[i] - 4);
            QVERIFY2(body.count('\0') < body.size(), qPrintable(QString("frame %1 is all zeros").arg(i)));
        }
    }

    // decode's --mono, --rate, --from and --seconds are done as the samples
    // are decoded, so they stream like a plain decode: bytes wait in the pipe
    // while it runs, nothing is made whole first, and the stream equals the
    // file output byte for byte, its header stating the shaped length (the
    // span's samples, converted with halfway rounded up).
    void shapedDecodeStreams_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("channels");
        QTest::addColumn<qint64>("samples");
        QTest::newRow("mono") << QStringList{"--mono"} << 1 << qint64(30 * 44100);
        QTest::newRow("rate 8000") << QStringList{"--rate", "8000"} << 2 << qint64(30 * 8000);
        QTest::newRow("rate 48000") << QStringList{"--rate", "48000"} << 2 << qint64(30 * 48000);
        // Frame 300 starts at sample 345,600; 2.5 s are 110,250 samples.
        QTest::newRow("span in the middle") << QStringList{"--from", "300", "--seconds", "2.5"} << 2 << qint64(110250);
        // To the end: 1,323,000 - 1,100 x 1,152 samples.
        QTest::newRow("span past the end")
            << QStringList{"--from", "1100", "--seconds", "20"} << 2 << qint64(1323000 - 1100 * 1152);
        // 2.0003 s are 88,213 samples, which make 44,106.5 at 22,050 Hz.
        QTest::newRow("span, mono and rate")
            << QStringList{"--from", "7", "--seconds", "2.0003", "--mono", "--rate", "22050"} << 1 << qint64(44107);
    }
    void shapedDecodeStreams()
    {
        QFETCH(QStringList, options);
        QFETCH(int, channels);
        QFETCH(qint64, samples);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',');
        const QString file = path("shaped-" + tag + ".wav");
        QCOMPARE(QProcess::execute(VANTOR_CLI, QStringList{"-q", "decode"} + options + QStringList{m_mp3, file}), 0);

        const QString tmp = folder("shaped-tmp-" + tag);
        ReadFifo fifo(path("shaped-" + tag));
        QVERIFY(fifo.isOpen());
        QProcess process;
        start(&process, QStringList{"decode"} + options + QStringList{m_mp3, "-"}, fifo, tmp);
        QVERIFY(waitFull(fifo));
        QCOMPARE(process.state(), QProcess::Running);
        QCOMPARE(usedFolders(tmp), QStringList());
        const QByteArray streamed = fifo.drain(process);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(entries(tmp), QStringList());

        QVERIFY(streamed.startsWith("RIFF") && streamed.mid(36, 4) == "data");
        QCOMPARE(quint16(le32(streamed, 22)), quint16(channels));
        QCOMPARE(le32(streamed, 40), quint32(samples * channels * 2));
        QCOMPARE(qint64(streamed.size()), 44 + samples * channels * 2);
        QCOMPARE(streamed, fileBytes(file));
    }

    // The reader goes away after the first bytes: the companion ends by
    // SIGPIPE, as cat or lame do, without a word and without temporary files.
    // With SIGPIPE ignored when it started, the failed write is reported as
    // any other: status 1 and a message.
    void readerGoesAway_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("pipeIgnored");
        QTest::newRow("decode") << "decode" << false;
        QTest::newRow("encode") << "encode" << false;
        QTest::newRow("decode, SIGPIPE ignored") << "decode" << true;
    }
    void readerGoesAway()
    {
        QFETCH(QString, command);
        QFETCH(bool, pipeIgnored);
        const QString tag = QString(QTest::currentDataTag()).replace(' ', '-').remove(',');
        const QString tmp = folder("gone-tmp-" + tag);
        ReadFifo fifo(path("gone-" + tag));
        QVERIFY(fifo.isOpen());
        QProcess process;
        start(&process, {command, command == "decode" ? m_mp3 : m_wav, "-"}, fifo, tmp,
              pipeIgnored ? "trap '' PIPE;" : "");
        QVERIFY(waitFull(fifo));
        QVERIFY(fifo.take().size() > 0);
        fifo.close();
        QVERIFY(process.waitForFinished(30000));
        const QByteArray errors = process.readAllStandardError();
        if (pipeIgnored) {
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), 1);
            QVERIFY2(errors.contains("Cannot decode") && errors.contains("standard output")
                         && errors.contains(qPrintable(QString::fromLocal8Bit(std::strerror(EPIPE)))),
                     errors.constData());
        } else {
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            QCOMPARE(process.exitCode(), SIGPIPE);
            QCOMPARE(errors, QByteArray());
        }
        QCOMPARE(entries(tmp), QStringList());
    }

    // SIGINT while the stream waits for its reader: ended by that signal,
    // nothing on stderr, nothing left in the temporary folder.
    void interruptedMidStream_data() { bothCommands(); }
    void interruptedMidStream()
    {
        QFETCH(QString, command);
        const QString tmp = folder("int-tmp-" + command);
        ReadFifo fifo(path("int-" + command));
        QVERIFY(fifo.isOpen());
        QProcess process;
        start(&process, {command, command == "decode" ? m_mp3 : m_wav, "-"}, fifo, tmp);
        QVERIFY(waitFull(fifo));
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), SIGINT);
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(entries(tmp), QStringList());
    }

    // The input is cut short while it is read, after the first bytes went
    // out: the stream ends short of what it promised, and the companion says
    // why on stderr and exits 1.
    void inputCutShortMidStream_data() { bothCommands(); }
    void inputCutShortMidStream()
    {
        QFETCH(QString, command);
        const bool decode = command == "decode";
        const QString input = path("cut-" + command + (decode ? ".mp3" : ".wav"));
        QFile::remove(input);
        QVERIFY(QFile::copy(decode ? m_mp3 : m_wav, input));
        const qint64 size = QFileInfo(input).size();
        const QString tmp = folder("cut-tmp-" + command);
        ReadFifo fifo(path("cut-fifo-" + command));
        QVERIFY(fifo.isOpen());
        QProcess process;
        start(&process, {command, input, "-"}, fifo, tmp);
        QVERIFY(waitFull(fifo));
        QVERIFY(::truncate(QFile::encodeName(input).constData(), off_t(size / 2)) == 0);
        const QByteArray streamed = fifo.drain(process);
        const QByteArray errors = process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(errors.contains(qPrintable("Cannot " + command)) || errors.contains("failed"), errors.constData());
        QVERIFY2(errors.contains("cut short"), errors.constData());
        QVERIFY(!streamed.isEmpty());
        if (decode) // short of the length its header states
            QVERIFY(quint32(streamed.size() - 8) < le32(streamed, 4));
        QCOMPARE(entries(tmp), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCliStream)
#include "tst_cli_stream.moc"
