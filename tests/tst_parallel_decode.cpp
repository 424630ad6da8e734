// A file decoded on several threads, split into segments at frame
// boundaries, against the same file decoded in one pass: the samples must be
// the same, byte for byte, in every format the encoders make, with and
// without a gapless header, and whatever length the last segment has. Files
// that are not regular throughout take the one pass. Cancelling stops every
// thread and leaves nothing; a file cut short while it is read still fails.
#include "engine/atomicwavwriter.h"
#include "engine/decodejob.h"
#include "engine/mpg123decoder.h"
#include "support/testaudio.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using namespace testaudio;

namespace {

struct Decoded {
    bool ok = false;
    QString failure;
    int segments = 0;
    bool forwardOnly = true; // the progress never went back
    std::vector<int16_t> samples;
};

// Decodes `path` through a DecodeJob into memory, watching its progress.
Decoded decodeWith(const QString &path, int threads, qint64 segmentFrames)
{
    Decoded result;
    QString reason;
    const std::unique_ptr<Mpg123Decoder> decoder = Mpg123Decoder::open(path, &reason);
    if (!decoder) {
        result.failure = reason;
        return result;
    }
    const auto wav = std::make_shared<MemoryWav>();
    DecodeJob job(*decoder, QString(), std::make_unique<MemoryWavSink>(wav), {}, {threads, segmentFrames});
    const QDeadlineTimer deadline(std::chrono::minutes(2));
    qint64 last = 0;
    while (!job.isFinished() && !deadline.hasExpired()) {
        const qint64 done = job.progress().done;
        result.forwardOnly = result.forwardOnly && done >= last;
        last = done;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!job.isFinished()) {
        result.failure = QStringLiteral("the decode did not finish");
        return result;
    }
    result.forwardOnly = result.forwardOnly && job.progress().done >= last && job.progress().done == wav->frames;
    result.ok = job.result().succeeded() && wav->committed && wav->frames == decoder->sampleCount();
    result.failure = job.result().message;
    result.segments = job.segmentCount();
    result.samples = std::move(wav->samples);
    return result;
}

// What `mpg123 -w` writes for `path`, or nothing without the program.
std::optional<std::vector<int16_t>> mpg123Output(const QString &path, const QString &wavPath)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mpg123"));
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program, {QStringLiteral("-q"), QStringLiteral("-w"), wavPath, path});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return std::vector<int16_t>{};
    return readSoundFile(wavPath).samples;
}

// Encodes the test tone with the lame program: seven seconds, CBR at `kbps`
// or VBR, with the gapless header.
bool lameProgram(const QString &mp3, int rate, int channels, int kbps, bool vbr)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("lame"));
    const QString wav = mp3 + QStringLiteral(".wav");
    if (program.isEmpty() || !writeSineWav(wav, rate, channels, 7.0))
        return false;
    // --resample keeps the rate, which lame lowers by itself at low bitrates.
    QStringList arguments{QStringLiteral("--quiet"), QStringLiteral("--resample"), QString::number(rate / 1000.0),
                          QStringLiteral("-m"), channels == 1 ? QStringLiteral("m") : QStringLiteral("j")};
    arguments += vbr ? QStringList{QStringLiteral("-V"), QStringLiteral("4")}
                     : QStringList{QStringLiteral("-b"), QString::number(kbps)};
    arguments += {wav, mp3};
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The engine's writer, which on its second write says so and then waits
// until the test lets it go on: the job is then part-way, its segment
// threads busy or waiting.
class GateSink final : public WavSink {
public:
    bool open(const QString &target, int rate, int channels, qint64 frames, QString *reason) override
    {
        return m_writer.open(target, rate, channels, frames, reason);
    }
    bool write(const int16_t *samples, qint64 count, QString *reason) override
    {
        if (++m_writes == 2) {
            reached.store(true);
            reached.notify_all();
            released.wait(false);
        }
        return m_writer.write(samples, count, reason);
    }
    bool commit(QString *reason) override { return m_writer.commit(reason); }

    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};

private:
    AtomicWavWriter m_writer;
    int m_writes = 0;
};

} // namespace

class TestParallelDecode : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A file that the parallel pass splits, long enough for many segments.
    QString longFile()
    {
        const QString file = path(QStringLiteral("long.mp3"));
        if (!QFile::exists(file) && !encodeSineMp3(file, 44100, 2, 60.0, 128, false, true).ok)
            return {};
        return file;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void sameAsOnePass_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<bool>("vbr");
        QTest::addColumn<bool>("xing");
        QTest::addColumn<bool>("tags");
        QTest::addColumn<bool>("split"); // MPEG-2 and 2.5 are decoded in one pass
        QTest::newRow("MPEG-1 CBR stereo") << 44100 << 2 << 128 << false << true << false << true;
        QTest::newRow("MPEG-1 CBR, no gapless header") << 44100 << 2 << 128 << false << false << false << true;
        QTest::newRow("MPEG-1 VBR") << 44100 << 2 << 0 << true << true << false << true;
        QTest::newRow("MPEG-1 VBR, no header") << 48000 << 2 << 0 << true << false << false << true;
        QTest::newRow("MPEG-1 mono, low rate") << 32000 << 1 << 32 << false << true << false << true;
        QTest::newRow("ID3v2 and ID3v1 tags") << 44100 << 2 << 96 << false << true << true << true;
        QTest::newRow("MPEG-2 22.05 kHz") << 22050 << 2 << 32 << false << true << false << false;
        QTest::newRow("MPEG-2 24 kHz mono VBR") << 24000 << 1 << 0 << true << true << false << false;
        QTest::newRow("MPEG-2 16 kHz, 8 kbit/s") << 16000 << 1 << 8 << false << true << false << false;
        QTest::newRow("MPEG-2.5 8 kHz, 8 kbit/s") << 8000 << 1 << 8 << false << true << false << false;
        QTest::newRow("MPEG-2.5 11.025 kHz stereo") << 11025 << 2 << 16 << false << false << false << false;
        QTest::newRow("MPEG-2.5 12 kHz") << 12000 << 1 << 8 << false << true << false << false;
    }

    // Small segments make many joins. Each file is split several ways: into
    // segments of a few frames, into exactly three, and so that the last
    // segment has one frame or all but one of a whole segment.
    void sameAsOnePass()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, kbps);
        QFETCH(bool, vbr);
        QFETCH(bool, xing);
        QFETCH(bool, tags);
        QFETCH(bool, split);
        const QString file = path(QString::fromLatin1(QTest::currentDataTag())
                                      .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("_"))
                                  + QStringLiteral(".mp3"));
        // LAME's library leaves out the gapless header at the lowest bitrates;
        // the lame program writes it there too.
        if (!encodeSineMp3(file, rate, channels, 7.0, kbps, vbr, xing).ok)
            QVERIFY(xing && lameProgram(file, rate, channels, kbps, vbr));
        if (tags) {
            QByteArray bytes = id3v2Header(300) + QByteArray(300, '\0') + fileBytes(file);
            bytes += QByteArray("TAG") + QByteArray(125, ' ');
            QVERIFY(writeBytes(file, bytes));
        }
        const Decoded onePass = decodeWith(file, 1, 0);
        QVERIFY2(onePass.ok, qPrintable(onePass.failure));
        QCOMPARE(onePass.segments, 0);
        if (const auto reference = mpg123Output(file, path(QStringLiteral("reference.wav"))))
            QVERIFY2(*reference == onePass.samples, "the one pass differs from mpg123 -w");

        QString reason;
        const qint64 frames = Mpg123Decoder::open(file, &reason)->frameCount();
        QVERIFY(frames > 60);
        for (const qint64 segment : {qint64(16), qint64(37), (frames + 2) / 3, frames - 1, frames / 2 + 1}) {
            const Decoded threads = decodeWith(file, 3, segment);
            QVERIFY2(threads.ok, qPrintable(threads.failure));
            QCOMPARE(threads.segments, split ? int((frames + segment - 1) / segment) : 0);
            QVERIFY(threads.forwardOnly);
            QVERIFY2(threads.samples == onePass.samples,
                     qPrintable(QStringLiteral("segments of %1 frames").arg(segment)));
        }
    }

    void irregularFilesTakeTheOnePass_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("junk between frames") << QStringLiteral("junk");
        QTest::newRow("a frame cut in the middle") << QStringLiteral("cut");
        QTest::newRow("the last frame cut short") << QStringLiteral("end");
        QTest::newRow("the rate changes part-way") << QStringLiteral("joined");
        QTest::newRow("other data before the audio") << QStringLiteral("lead");
    }

    // Whatever the one pass does with such a file (it passes over the damage,
    // converts the format), a decode asked to use threads does the same.
    void irregularFilesTakeTheOnePass()
    {
        QFETCH(QString, damage);
        const QString clean = path(QStringLiteral("clean.mp3"));
        QVERIFY(encodeSineMp3(clean, 44100, 2, 6.0, 128, false, true).ok);
        QByteArray bytes = fileBytes(clean);
        const qsizetype middle = frameHeaderAt(bytes, bytes.size() / 2);
        QVERIFY(middle > 0);
        if (damage == QLatin1String("junk")) {
            bytes.insert(middle, randomBytes(777, 7));
        } else if (damage == QLatin1String("cut")) {
            bytes.remove(middle + 20, 200);
        } else if (damage == QLatin1String("end")) {
            bytes.chop(100);
        } else if (damage == QLatin1String("joined")) {
            const QString other = path(QStringLiteral("other.mp3"));
            QVERIFY(encodeSineMp3(other, 22050, 2, 3.0, 64, false, false).ok);
            bytes += fileBytes(other);
        } else {
            bytes.prepend(randomBytes(5000, 3));
        }
        const QString file = path(QStringLiteral("irregular.mp3"));
        QVERIFY(writeBytes(file, bytes));
        const Decoded onePass = decodeWith(file, 1, 0);
        QVERIFY2(onePass.ok, qPrintable(onePass.failure));
        const Decoded split = decodeWith(file, 3, 16);
        QVERIFY2(split.ok, qPrintable(split.failure));
        QCOMPARE(split.segments, 0);
        QVERIFY(split.samples == onePass.samples);
    }

    // Cancelled or destroyed part-way, paused or not, the job stops its
    // segment threads and removes its temporary file: the folder is left as
    // it was (once cancelled, already when the result is there).
    void cancelLeavesNothing_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("destroyed") << true;
        QTest::newRow("cancelled") << false;
    }
    void cancelLeavesNothing()
    {
        QFETCH(bool, destroy);
        const QString file = longFile();
        QVERIFY(!file.isEmpty());
        QTemporaryDir out;
        QString reason;
        const std::unique_ptr<Mpg123Decoder> decoder = Mpg123Decoder::open(file, &reason);
        QVERIFY(decoder);
        auto sink = std::make_unique<GateSink>();
        GateSink *gate = sink.get();
        auto job = std::make_unique<DecodeJob>(*decoder, out.filePath(QStringLiteral("out.wav")), std::move(sink),
                                               DecodeJob::Finished{}, DecodeJob::Options{2, 20});
        gate->reached.wait(false);
        QVERIFY(job->segmentCount() > 10);
        job->setPaused(true);
        gate->released.store(true);
        gate->released.notify_all();
        QVERIFY(!job->isFinished());
        const qint64 part = job->progress().done;
        QVERIFY(part > 0 && part < decoder->sampleCount());
        if (!destroy) {
            job->cancel();
            QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), 60000);
            QCOMPARE(job->result().outcome, JobResult::Outcome::Cancelled);
            QVERIFY(job->progress().done < job->progress().total);
        } else {
            job.reset();
        }
        QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // The file gets shorter while its segments are decoded: the job fails,
    // says why, and leaves no output.
    void fileCutShortWhileReadFails()
    {
        const QString source = longFile();
        QVERIFY(!source.isEmpty());
        const QString file = path(QStringLiteral("shrinking.mp3"));
        QFile::remove(file);
        QVERIFY(QFile::copy(source, file));
        QTemporaryDir out;
        QString reason;
        const std::unique_ptr<Mpg123Decoder> decoder = Mpg123Decoder::open(file, &reason);
        QVERIFY(decoder);
        auto sink = std::make_unique<GateSink>();
        GateSink *gate = sink.get();
        DecodeJob job(*decoder, out.filePath(QStringLiteral("out.wav")), std::move(sink), {},
                      DecodeJob::Options{2, 20});
        gate->reached.wait(false);
        QVERIFY(QFile::resize(file, QFileInfo(file).size() / 2));
        gate->released.store(true);
        gate->released.notify_all();
        QTRY_VERIFY_WITH_TIMEOUT(job.isFinished(), 60000);
        QCOMPARE(job.result().outcome, JobResult::Outcome::Failed);
        QVERIFY2(job.result().message.contains(QStringLiteral("cut short")), qPrintable(job.result().message));
        QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // The threads follow the machine unless told: one thread is the one pass.
    void oneThreadIsTheOnePass()
    {
        const QString file = longFile();
        QVERIFY(!file.isEmpty());
        QCOMPARE(decodeWith(file, 1, 20).segments, 0);
        const Decoded split = decodeWith(file, 2, 0);
        QVERIFY(split.ok);
        QVERIFY(split.segments >= 2); // a minute is two segments of the default length at least
    }
};

QTEST_GUILESS_MAIN(TestParallelDecode)
#include "tst_parallel_decode.moc"
