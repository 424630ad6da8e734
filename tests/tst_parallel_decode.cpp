// A file decoded on several threads, split into segments at frame
// boundaries, against the same file decoded in one pass: the samples must be
// the same, byte for byte, in every format the encoders make, with and
// without a gapless header, and whatever length the last segment has. A file
// with damage is split away from the damage, the same byte for byte; one whose
// format changes part-way takes the one pass. Cancelling stops every
// thread and leaves nothing; a file cut short while it is read still fails.
#include "engine/atomicwavwriter.h"
#include "engine/decodejob.h"
#include "core/workpool.h"
#include "engine/mpegframes.h"
#include "engine/mpg123decoder.h"
#include "engine/paralleldecode.h"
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

#include <QtEndian>

#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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

// Where audio frame `index` begins in `mp3`, walking the frame headers from
// the first (the gapless header's frame not counted); -1 past the frames.
qsizetype audioFrameAt(const QByteArray &mp3, int index, bool gaplessHeader)
{
    qsizetype at = frameHeaderAt(mp3, 0);
    for (int frame = gaplessHeader ? -1 : 0; at >= 0 && frame < index; ++frame) {
        if (at + 4 > mp3.size())
            return -1;
        const std::optional<mpegframes::Header> header = mpegframes::parseHeader(
            reinterpret_cast<const unsigned char *>(mp3.constData() + at));
        if (!header)
            return -1;
        at += header->bytes;
    }
    return at < mp3.size() ? at : -1;
}

// Whether libmpg123, decoding `mp3`, passes over a frame past the first
// fifty: one that comes out as silence (the audio is never silent there).
bool passesOverAFrame(const QByteArray &mp3)
{
    mpg123_handle *handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    bool passed = false;
    if (mpg123_open_feed(handle) == MPG123_OK
        && mpg123_feed(handle, reinterpret_cast<const unsigned char *>(mp3.constData()), size_t(mp3.size()))
            == MPG123_OK) {
        for (int frame = 0; !passed; ++frame) {
            off_t number = 0;
            unsigned char *audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(handle, &number, &audio, &bytes);
            if (result == MPG123_NEW_FORMAT)
                continue;
            if (result != MPG123_OK)
                break;
            passed = number > 50 && bytes > 0
                && std::all_of(audio, audio + bytes, [](unsigned char b) { return b == 0; });
        }
    }
    mpg123_delete(handle);
    return passed;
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

// A 16-bit WAV file of two tones under noise. Its decode uses every band, so
// a synthesis filter that stands a block off where a segment starts shows in
// a last bit here and there, which the plain test tone hardly ever shows.
bool writeNoisyWav(const QString &path, int rate, int channels, double seconds)
{
    const qint64 frames = qint64(rate * seconds);
    QByteArray bytes(44 + frames * channels * 2, '\0');
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    std::memcpy(out, "RIFF", 4);
    qToLittleEndian<quint32>(quint32(bytes.size() - 8), out + 4);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, out + 16);
    qToLittleEndian<quint16>(1, out + 20);
    qToLittleEndian<quint16>(quint16(channels), out + 22);
    qToLittleEndian<quint32>(quint32(rate), out + 24);
    qToLittleEndian<quint32>(quint32(rate * channels * 2), out + 28);
    qToLittleEndian<quint16>(quint16(channels * 2), out + 32);
    qToLittleEndian<quint16>(16, out + 34);
    std::memcpy(out + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(frames * channels * 2), out + 40);
    quint32 seed = 12345;
    for (qint64 i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.4;
            const double tone = 0.3 * std::sin(2 * M_PI * 440 * (1 + c / 2.0) * double(i) / rate);
            qToLittleEndian<qint16>(qint16(std::lround((tone + noise) * 32767)), out + 44 + (i * channels + c) * 2);
        }
    }
    return writeBytes(path, bytes);
}

// Encodes with the lame program, seven seconds of the test tone (or of tones
// under noise), with the gapless header, and with `options` (a bitrate or a
// VBR quality, checksums, ...).
bool lameProgram(const QString &mp3, int rate, int channels, const QStringList &options, bool noisy = false)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("lame"));
    const QString wav = mp3 + QStringLiteral(".wav");
    if (program.isEmpty()
        || !(noisy ? writeNoisyWav(wav, rate, channels, 7.0) : writeSineWav(wav, rate, channels, 7.0)))
        return false;
    // --resample keeps the rate, which lame lowers by itself at low bitrates.
    QStringList arguments{QStringLiteral("--quiet"), QStringLiteral("--resample"), QString::number(rate / 1000.0),
                          QStringLiteral("-m"), channels == 1 ? QStringLiteral("m") : QStringLiteral("j")};
    arguments += options;
    arguments += {wav, mp3};
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Encodes the test tone with the lame program: CBR at `kbps` or VBR.
bool lameProgram(const QString &mp3, int rate, int channels, int kbps, bool vbr)
{
    return lameProgram(mp3, rate, channels,
                       vbr ? QStringList{QStringLiteral("-V"), QStringLiteral("4")}
                           : QStringList{QStringLiteral("-b"), QString::number(kbps)});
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

// The plan the decoder's file gets with segments of `segmentFrames` frames.
mpegframes::Plan planFor(const Mpg123Decoder &decoder, qint64 segmentFrames)
{
    const Mpg123Decoder::Layout layout = decoder.layout();
    return mpegframes::planSegments(layout.fd,
                                    {layout.streamStart, layout.fileSize, decoder.frameCount(), decoder.sampleRate(),
                                     decoder.channels(), decoder.samplesPerFrame()},
                                    segmentFrames);
}

// A plan run directly on three threads: what came out, and how its segments went.
struct PlanRun {
    paralleldecode::Outcome outcome = paralleldecode::Outcome::Failed;
    std::vector<int16_t> samples;
    paralleldecode::Stats stats;
};

PlanRun runPlan(const Mpg123Decoder &decoder, const mpegframes::Plan &plan)
{
    PlanRun run;
    const int channels = decoder.channels();
    const auto write = [&run, channels](const int16_t *data, qint64 count, QString *) {
        run.samples.insert(run.samples.end(), data, data + count * channels);
        return true;
    };
    const std::atomic<bool> paused{false};
    QString failure;
    run.outcome = paralleldecode::run(decoder, plan, 3, WorkPool::shared(), write, paused, {}, &failure, &run.stats);
    return run;
}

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
        QTest::newRow("MPEG-1 CBR stereo") << 44100 << 2 << 128 << false << true << false;
        QTest::newRow("MPEG-1 CBR, no gapless header") << 44100 << 2 << 128 << false << false << false;
        QTest::newRow("MPEG-1 VBR") << 44100 << 2 << 0 << true << true << false;
        QTest::newRow("MPEG-1 VBR, no header") << 48000 << 2 << 0 << true << false << false;
        QTest::newRow("MPEG-1 mono, low rate") << 32000 << 1 << 32 << false << true << false;
        QTest::newRow("ID3v2 and ID3v1 tags") << 44100 << 2 << 96 << false << true << true;
        QTest::newRow("MPEG-2 22.05 kHz") << 22050 << 2 << 32 << false << true << false;
        QTest::newRow("MPEG-2 24 kHz mono VBR") << 24000 << 1 << 0 << true << true << false;
        QTest::newRow("MPEG-2 16 kHz, 8 kbit/s") << 16000 << 1 << 8 << false << true << false;
        QTest::newRow("MPEG-2.5 8 kHz, 8 kbit/s") << 8000 << 1 << 8 << false << true << false;
        QTest::newRow("MPEG-2.5 11.025 kHz stereo") << 11025 << 2 << 16 << false << false << false;
        QTest::newRow("MPEG-2.5 12 kHz") << 12000 << 1 << 8 << false << true << false;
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
            QCOMPARE(threads.segments, int((frames + segment - 1) / segment));
            QVERIFY(threads.forwardOnly);
            QVERIFY2(threads.samples == onePass.samples,
                     qPrintable(QStringLiteral("segments of %1 frames").arg(segment)));
        }
    }

    void segmentsJoinWithoutDecodingAgain_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QStringList>("options");
        const QString b = QStringLiteral("-b");
        const QString v = QStringLiteral("-V");
        const QString crc = QStringLiteral("-p");
        QTest::newRow("MPEG-1 44.1 kHz, 128 kbit/s") << 44100 << 2 << QStringList{b, QStringLiteral("128")};
        QTest::newRow("MPEG-1 32 kHz mono, 32 kbit/s, checksums")
            << 32000 << 1 << QStringList{b, QStringLiteral("32"), crc};
        QTest::newRow("MPEG-1 48 kHz VBR") << 48000 << 2 << QStringList{v, QStringLiteral("2")};
        QTest::newRow("MPEG-2 22.05 kHz, 32 kbit/s") << 22050 << 2 << QStringList{b, QStringLiteral("32")};
        QTest::newRow("MPEG-2 16 kHz mono, 8 kbit/s") << 16000 << 1 << QStringList{b, QStringLiteral("8")};
        QTest::newRow("MPEG-2 24 kHz VBR, checksums") << 24000 << 2 << QStringList{v, QStringLiteral("4"), crc};
        QTest::newRow("MPEG-2.5 8 kHz mono, 8 kbit/s") << 8000 << 1 << QStringList{b, QStringLiteral("8")};
        QTest::newRow("MPEG-2.5 11.025 kHz VBR") << 11025 << 2 << QStringList{v, QStringLiteral("6")};
        QTest::newRow("MPEG-2.5 12 kHz, 24 kbit/s") << 12000 << 2 << QStringList{b, QStringLiteral("24")};
        const QString free = QStringLiteral("--freeformat");
        QTest::newRow("MPEG-1 free format") << 44100 << 2 << QStringList{free, b, QStringLiteral("400")};
        QTest::newRow("MPEG-2 free format, mono") << 22050 << 1 << QStringList{free, b, QStringLiteral("40")};
    }

    // Each segment's handle starts where one pass stands: the frames where
    // two segments meet are the same from either side, so no segment is
    // decoded again (which would still give the right samples, at the cost
    // of the threads). Layer III frames take their main data from the frames
    // before them, which a handle opened part-way has not read; at low rates
    // that made the first frames of a segment decode as silence, or not at
    // all, and the synthesis filter then stood a block off for the rest of
    // the segment.
    void segmentsJoinWithoutDecodingAgain()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(QStringList, options);
        if (QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty())
            QSKIP("the lame program is not installed");
        const QString file = path(QStringLiteral("noisy.mp3"));
        QVERIFY(lameProgram(file, rate, channels, options, true));
        const Decoded onePass = decodeWith(file, 1, 0);
        QVERIFY2(onePass.ok, qPrintable(onePass.failure));
        QString reason;
        const std::unique_ptr<Mpg123Decoder> decoder = Mpg123Decoder::open(file, &reason);
        QVERIFY2(decoder, qPrintable(reason));
        for (const qint64 segmentFrames : {qint64(16), qint64(37)}) {
            const mpegframes::Plan plan = planFor(*decoder, segmentFrames);
            QVERIFY2(!plan.segments.empty(), qPrintable(plan.irregular));
            QCOMPARE(qint64(plan.segments.size()), (decoder->frameCount() + segmentFrames - 1) / segmentFrames);
            const PlanRun run = runPlan(*decoder, plan);
            QCOMPARE(run.outcome, paralleldecode::Outcome::Done);
            QVERIFY2(run.samples == onePass.samples,
                     qPrintable(QStringLiteral("segments of %1 frames").arg(segmentFrames)));
            QCOMPARE(run.stats.decodedAgain, 0);
        }
    }

    void damagedAndUnusualStreams_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("gapless");    // the file starts with a gapless (Xing/LAME) header
        QTest::addColumn<bool>("split");      // whether the threads take it
        QTest::addColumn<bool>("past");       // and segments open past the damage
        QTest::addColumn<bool>("likeMpg123"); // or mpg123 -w stops at the damage, which the one pass reads past
        // Other data in which libmpg123 finds what it takes for a frame of
        // another format, which one pass passes over: not split.
        QTest::newRow("junk between frames") << QStringLiteral("junk") << true << false << false << false;
        // libmpg123 forgets the reservoir where it finds the frames again,
        // and passes over the frame after next here, whose main data begins
        // further back than the frame after the junk. An MPEG-2 frame has
        // one granule: the transform's overlap buffers then stand swapped
        // from there on, which a segment past it must take into account.
        QTest::newRow("a few bytes of junk between frames")
            << QStringLiteral("junk-few") << true << true << true << true;
        QTest::newRow("junk between MPEG-2 frames") << QStringLiteral("junk-lsf") << true << true << true << true;
        // Segments of 16 frames: the damage before a segment's first frame,
        // two frames before it, where its pre-roll and reservoir are, and
        // inside it. The segments move off the damage.
        QTest::newRow("junk right before a segment") << QStringLiteral("junk-at") << true << true << true << true;
        QTest::newRow("junk two frames before a segment")
            << QStringLiteral("junk-before") << true << true << true << true;
        QTest::newRow("junk inside a frame at a segment start")
            << QStringLiteral("junk-in") << false << true << true << true;
        // A frame lost: the gapless header counts one frame more than the
        // stream has, which the decoder does not take as regular.
        QTest::newRow("a frame cut in the middle") << QStringLiteral("cut") << true << false << false << false;
        QTest::newRow("a frame cut, no gapless header") << QStringLiteral("cut") << false << true << false << true;
        QTest::newRow("a frame with a broken header") << QStringLiteral("header") << true << false << false << true;
        // Past the broken header libmpg123 takes the frame's bytes for a
        // frame of another format.
        QTest::newRow("a broken header, no gapless header")
            << QStringLiteral("header") << false << false << false << false;
        QTest::newRow("the last frame cut short") << QStringLiteral("end") << true << false << false << true;
        QTest::newRow("the last frame cut, no gapless header")
            << QStringLiteral("end") << false << true << true << true;
        QTest::newRow("the rate changes part-way") << QStringLiteral("joined") << true << false << false << false;
        QTest::newRow("other data before the audio") << QStringLiteral("lead") << true << true << true << true;
        QTest::newRow("sync lost after an ID3v2 tag") << QStringLiteral("id3lost") << true << true << true << true;
        QTest::newRow("free format") << QStringLiteral("free") << true << true << true << true;
        QTest::newRow("free format, no gapless header") << QStringLiteral("free") << false << true << true << true;
        QTest::newRow("free format, mono MPEG-2") << QStringLiteral("free-lsf") << true << true << true << true;
        QTest::newRow("no gapless header") << QStringLiteral("bare") << false << true << true << true;
        QTest::newRow("ID3v2 and ID3v1 tags") << QStringLiteral("tags") << true << true << true << true;
    }

    // Whatever the one pass does with such a file (it passes over the damage,
    // converts the format), a decode asked to use threads does the same, and
    // so does mpg123 -w, unless it stops at the damage. A stream with damage
    // is split where libmpg123 finds its frames, its segments starting among
    // clean frames away from the damage; a segment's handle then meets the
    // damage as one pass does, from the same state, and passes over it the
    // same way, so no segment needs decoding again. A format that changes
    // part-way takes the one pass.
    void damagedAndUnusualStreams()
    {
        QFETCH(QString, kind);
        QFETCH(bool, gapless);
        QFETCH(bool, split);
        QFETCH(bool, past);
        QFETCH(bool, likeMpg123);
        const QString file = path(QStringLiteral("unusual.mp3"));
        QByteArray bytes;
        if (kind.startsWith(QLatin1String("free"))) {
            if (QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty())
                QSKIP("the lame program is not installed");
            QStringList options{QStringLiteral("--freeformat"), QStringLiteral("-b")};
            options += kind == QLatin1String("free-lsf") ? QStringLiteral("80") : QStringLiteral("400");
            if (!gapless)
                options += QStringLiteral("-t");
            QVERIFY(lameProgram(file, kind == QLatin1String("free-lsf") ? 22050 : 44100,
                                kind == QLatin1String("free-lsf") ? 1 : 2, options, true));
            bytes = fileBytes(file);
        } else {
            // A stream that is split: tones under noise where the lame program
            // is there, in which a segment out of step with one pass shows.
            const QString clean = path(QStringLiteral("clean.mp3"));
            const bool lsf = kind == QLatin1String("junk-lsf");
            QStringList options{QStringLiteral("-b"), lsf ? QStringLiteral("32") : QStringLiteral("128")};
            if (!gapless)
                options += QStringLiteral("-t");
            if (!split || QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty())
                QVERIFY(encodeSineMp3(clean, lsf ? 22050 : 44100, 2, 6.0, lsf ? 32 : 128, false, gapless).ok);
            else
                QVERIFY(lameProgram(clean, lsf ? 22050 : 44100, 2, options, true));
            bytes = fileBytes(clean);
        }
        const qsizetype middle = frameHeaderAt(bytes, bytes.size() / 2);
        QVERIFY(middle > 0);
        const QByteArray fewBytes("\x12\x34\x56\x78\x9a", 5); // nothing like a frame header
        constexpr int SegmentStart = 8 * 16;
        if (kind == QLatin1String("junk")) {
            bytes.insert(middle, randomBytes(777, 7));
        } else if (kind == QLatin1String("junk-few") || kind == QLatin1String("junk-lsf")) {
            // Before the first frame from the 100th on where that makes libmpg123 pass over a frame.
            QByteArray damaged;
            for (int frame = 100; damaged.isEmpty() && frame < 200; ++frame) {
                const qsizetype at = audioFrameAt(bytes, frame, gapless);
                QVERIFY(at > 0);
                const QByteArray candidate = bytes.left(at) + fewBytes + bytes.mid(at);
                if (passesOverAFrame(candidate))
                    damaged = candidate;
            }
            QVERIFY(!damaged.isEmpty());
            bytes = damaged;
        } else if (kind == QLatin1String("junk-at") || kind == QLatin1String("junk-before")) {
            const qsizetype at = audioFrameAt(bytes, SegmentStart - (kind == QLatin1String("junk-at") ? 0 : 2),
                                              gapless);
            QVERIFY(at > 0);
            bytes.insert(at, fewBytes);
        } else if (kind == QLatin1String("junk-in")) {
            const qsizetype at = audioFrameAt(bytes, SegmentStart, gapless);
            QVERIFY(at > 0);
            bytes.insert(at + 20, fewBytes);
        } else if (kind == QLatin1String("cut")) {
            bytes.remove(middle + 20, 200);
        } else if (kind == QLatin1String("header")) {
            bytes[middle + 2] = char(bytes[middle + 2] | 0xF0); // bitrate index 15: not a header
        } else if (kind == QLatin1String("end")) {
            bytes.chop(100);
        } else if (kind == QLatin1String("joined")) {
            const QString other = path(QStringLiteral("other.mp3"));
            QVERIFY(encodeSineMp3(other, 22050, 2, 3.0, 64, false, false).ok);
            bytes += fileBytes(other);
        } else if (kind == QLatin1String("lead")) {
            bytes.prepend(randomBytes(5000, 3));
        } else if (kind == QLatin1String("id3lost")) {
            bytes = id3v2Header(300) + QByteArray(300, '\0') + randomBytes(500, 5) + bytes;
        } else if (kind == QLatin1String("tags")) {
            bytes = id3v2Header(300) + QByteArray(300, '\0') + bytes + QByteArray("TAG") + QByteArray(125, ' ');
        }
        QVERIFY(writeBytes(file, bytes));
        const Decoded onePass = decodeWith(file, 1, 0);
        QVERIFY2(onePass.ok, qPrintable(onePass.failure));
        if (const auto reference = mpg123Output(file, path(QStringLiteral("reference.wav")))) {
            if (likeMpg123)
                QVERIFY2(*reference == onePass.samples, "the one pass differs from mpg123 -w");
            else
                QVERIFY(reference->size() < onePass.samples.size());
        }
        const Decoded threads = decodeWith(file, 3, 16);
        QVERIFY2(threads.ok, qPrintable(threads.failure));
        QCOMPARE(threads.segments > 0, split);
        QVERIFY(threads.samples == onePass.samples);
        if (!split)
            return;
        // The same plan run directly: the segments join as they are, none decoded again.
        QString reason;
        const std::unique_ptr<Mpg123Decoder> decoder = Mpg123Decoder::open(file, &reason);
        QVERIFY2(decoder, qPrintable(reason));
        const mpegframes::Plan plan = planFor(*decoder, 16);
        QCOMPARE(int(plan.segments.size()), threads.segments);
        // Segments of 16 frames all along, a few moved or merged where the damage is.
        QCOMPARE(plan.segments.back().first > decoder->frameCount() - 40, past);
        const PlanRun run = runPlan(*decoder, plan);
        QCOMPARE(run.outcome, paralleldecode::Outcome::Done);
        QVERIFY(run.samples == onePass.samples);
        QCOMPARE(run.stats.decodedAgain, 0);
    }

    // A plan that is wrong about where a segment opens (here one byte late,
    // where the handle finds no frame and looks for the next) never changes
    // the output: the segment's frames are not found where planned, and the
    // segment is decoded again by going on from the segment before. In a
    // stream with damage too, whose plan lists every frame's offset.
    void aSegmentOpenedAmissIsDecodedAgain_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("regular") << false;
        QTest::newRow("junk between frames") << true;
    }
    void aSegmentOpenedAmissIsDecodedAgain()
    {
        QFETCH(bool, damaged);
        QString file = longFile();
        QVERIFY(!file.isEmpty());
        if (damaged) {
            QByteArray bytes = fileBytes(file);
            const qsizetype at = frameHeaderAt(bytes, bytes.size() / 3);
            QVERIFY(at > 0);
            bytes.insert(at, QByteArray("\x12\x34\x56\x78\x9a", 5));
            file = path(QStringLiteral("long-junk.mp3"));
            QVERIFY(writeBytes(file, bytes));
        }
        const Decoded onePass = decodeWith(file, 1, 0);
        QVERIFY2(onePass.ok, qPrintable(onePass.failure));
        QString reason;
        const std::unique_ptr<Mpg123Decoder> decoder = Mpg123Decoder::open(file, &reason);
        QVERIFY2(decoder, qPrintable(reason));
        mpegframes::Plan plan = planFor(*decoder, 37);
        QVERIFY2(plan.segments.size() > 10, qPrintable(plan.irregular));
        QCOMPARE(plan.offsets.empty(), !damaged);
        plan.segments[2].openAt += 1;
        plan.segments.back().openAt += 1;
        const PlanRun run = runPlan(*decoder, plan);
        QCOMPARE(run.outcome, paralleldecode::Outcome::Done);
        QVERIFY(run.samples == onePass.samples);
        QCOMPARE(run.stats.decodedAgain, 2);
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
