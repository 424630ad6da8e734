// Streams that are not one clean piece: damage in the middle, other data before
// the audio, a format that changes part-way, a file cut short while it is read.
// Whatever the engine reports (samples, frames, the last position) must be what
// it plays and writes; and a WAV file too long for a RIFF header is RF64.
#include "engine/atomicwavwriter.h"
#include "engine/mpg123decoder.h"
#include "engine/mpg123engine.h"
#include "engine/wavsink.h"
#include "support/testaudio.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <unistd.h>

using namespace testaudio;

namespace {

qint32 lastReport(const QSignalSpy &spy)
{
    return spy.isEmpty() ? -1 : spy.last().at(0).toInt();
}

// The samples without any stretch of silence 32 frames or longer. The disk
// driver takes samples faster than the decoder may give them and fills the
// waits with silence; the tone has no such stretch of its own.
std::vector<int16_t> withoutSilence(const std::vector<int16_t> &samples, int channels)
{
    constexpr size_t MinRun = 32;
    std::vector<int16_t> kept;
    const size_t frames = samples.size() / size_t(channels);
    size_t frame = 0;
    while (frame < frames) {
        size_t end = frame;
        while (end < frames
               && std::all_of(samples.begin() + end * channels, samples.begin() + (end + 1) * channels,
                              [](int16_t v) { return v == 0; }))
            ++end;
        if (end - frame < MinRun)
            kept.insert(kept.end(), samples.begin() + frame * channels, samples.begin() + end * channels);
        if (end < frames)
            kept.insert(kept.end(), samples.begin() + end * channels, samples.begin() + (end + 1) * channels);
        frame = end + 1;
    }
    return kept;
}

// Whether playback gave what the decode wrote, all but a few samples at the
// very end, which the sound device may not hand on before it closes.
bool playedWhole(const std::vector<int16_t> &played, const std::vector<int16_t> &decoded, int channels)
{
    if (played.empty() || played.size() > decoded.size() || decoded.size() - played.size() > size_t(16 * channels)) {
        qWarning() << "played" << played.size() << "of" << decoded.size() << "samples";
        return false;
    }
    return std::equal(played.begin(), played.end(), decoded.begin());
}

QStringList partFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

// What a decode wrote, with what the engine said about it.
struct Decoded {
    bool ok = false;
    qint32 frames = 0;  // FrameCount()
    qint64 samples = 0; // sampleCount()
    qint32 lastPosition = -1;
    qint64 skipped = 0;
    Pcm pcm;
};

Decoded decodeToWav(const QString &input, const QString &wav)
{
    Decoded result;
    QFile::remove(wav);
    Mpg123Engine engine;
    if (engine.OpenFile(input, wav) != 0) {
        qWarning() << engine.openFailure();
        return result;
    }
    QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
    QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
    result.frames = engine.FrameCount();
    result.samples = engine.sampleCount();
    engine.Play();
    if (!QTest::qWaitFor([&] { return lastReport(positions) == result.frames || !errors.isEmpty(); }, 30000))
        return result;
    QTest::qWait(20); // nothing may follow the final report
    result.lastPosition = lastReport(positions);
    result.skipped = engine.skippedBytes();
    result.pcm = readSoundFile(wav);
    result.ok = errors.isEmpty();
    return result;
}

// Plays `input` through SDL's disk driver into `raw` and answers the sound
// that came out, or nothing if the last position was not FrameCount().
std::vector<int16_t> playToDisk(const QString &input, const QString &raw, int channels)
{
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw));
    // Faster than real time (a device buffer, about 93 ms of sound, every
    // 5 ms), yet slow enough that the decoder keeps ahead on a loaded machine:
    // a buffer it could not fill in time would be silence in the middle.
    qputenv("SDL_DISKAUDIODELAY", "5");
    QFile::remove(raw);
    {
        Mpg123Engine engine;
        if (engine.OpenFile(input, QString()) != 0)
            return {};
        QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
        QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
        const qint32 frames = engine.FrameCount();
        engine.SetVolume(100, 100);
        engine.Play();
        if (!QTest::qWaitFor([&] { return lastReport(positions) == frames || !errors.isEmpty(); }, 30000)
            || !errors.isEmpty())
            return {};
    } // the device lets go of the file
    return withoutSilence(readRaw16(raw), channels);
}

} // namespace

class TestStreamIntegrity : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_tone; // 20 s, 44.1 kHz stereo, 128 kbit/s, LAME header
    Decoded m_clean;   // its decode

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Bytes from a freshly encoded tone.
    QByteArray encoded(const QString &name, int rate, int channels, double seconds, double amplitude)
    {
        const QString file = path(name);
        if (!encodeSineMp3(file, rate, channels, seconds, 128, false, true, amplitude).ok)
            return {};
        return fileBytes(file);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("SDL_AUDIODRIVER", "dummy");
        m_tone = encoded(QStringLiteral("tone.mp3"), 44100, 2, 20.0, 0.5);
        QVERIFY(!m_tone.isEmpty());
        m_clean = decodeToWav(path(QStringLiteral("tone.mp3")), path(QStringLiteral("tone.wav")));
        QVERIFY(m_clean.ok);
        QCOMPARE(m_clean.skipped, qint64(0));
        QCOMPARE(m_clean.pcm.frames(), m_clean.samples);
    }

    // Streams that end early: cut short behind the LAME header that counts
    // more frames, down to one frame behind it, and a stream of one frame.
    // The WAV holds the samples of the frames present, as mpg123 -w writes
    // them: the delay the header gives trimmed from the start, nothing added
    // at the end. (mpg123 writes nothing for a lone frame: the reference is
    // the first frame of its decode of that frame and the next.)
    void shortStreamsDecodeAsMpg123Does_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("referenceData");
        QTest::addColumn<qint64>("referenceSamples"); // -1: all mpg123 writes

        // The end of the first `frames` frames of an MPEG-1 Layer III stream
        // that starts at byte 0, each frame's length from its header.
        const auto frameEnd = [](const QByteArray &mp3, int frames) {
            static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
            static const int rates[4] = {44100, 48000, 32000, 0};
            qsizetype at = 0;
            for (int i = 0; i < frames; ++i) {
                if (at + 4 > mp3.size() || uchar(mp3[at]) != 0xFF || (uchar(mp3[at + 1]) & 0xFE) != 0xFA)
                    return qsizetype(-1);
                const uchar bits = uchar(mp3[at + 2]);
                const int bitrate = kbps[bits >> 4];
                const int rate = rates[(bits >> 2) & 3];
                if (bitrate == 0 || rate == 0)
                    return qsizetype(-1);
                at += 144000 * bitrate / rate + ((bits >> 1) & 1);
            }
            return at;
        };
        const QByteArray cut = m_tone.left(m_tone.size() * 6 / 10);
        QTest::newRow("cut short behind its LAME header") << cut << cut << qint64(-1);
        QVERIFY(frameEnd(m_tone, 2) > 0);
        const QByteArray oneBehind = m_tone.left(frameEnd(m_tone, 2));
        QTest::newRow("one frame behind its LAME header") << oneBehind << oneBehind << qint64(-1);
        const QString bare = path(QStringLiteral("no header.mp3"));
        QVERIFY(encodeSineMp3(bare, 44100, 2, 1.0, 128, false, false).ok);
        const QByteArray plain = fileBytes(bare);
        QVERIFY(frameEnd(plain, 2) > 0);
        QTest::newRow("one frame") << plain.left(frameEnd(plain, 1)) << plain.left(frameEnd(plain, 2)) << qint64(1152);
        QTest::newRow("one frame and an ID3v1 tag") << plain.left(frameEnd(plain, 1)) + "TAG" + QByteArray(125, ' ')
                                                    << plain.left(frameEnd(plain, 2)) << qint64(1152);
    }
    void shortStreamsDecodeAsMpg123Does()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, referenceData);
        QFETCH(qint64, referenceSamples);
        const QString mpg123 = QStandardPaths::findExecutable(QStringLiteral("mpg123"));
        QVERIFY2(!mpg123.isEmpty(), "mpg123 is not installed (scripts/setup.sh test installs it)");
        const QString input = path(QStringLiteral("short.mp3"));
        const QString reference = path(QStringLiteral("short-reference.mp3"));
        QVERIFY(writeBytes(input, data));
        QVERIFY(writeBytes(reference, referenceData));
        QProcess process;
        process.start(mpg123,
                      {QStringLiteral("-q"), QStringLiteral("-w"), path(QStringLiteral("mpg123.wav")), reference});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        Pcm expected = readSoundFile(path(QStringLiteral("mpg123.wav")));
        QVERIFY(expected.frames() > 0);
        if (referenceSamples >= 0)
            expected.samples.resize(size_t(referenceSamples) * size_t(expected.channels));

        const Decoded decoded = decodeToWav(input, path(QStringLiteral("short.wav")));
        QVERIFY(decoded.ok);
        QCOMPARE(decoded.samples, expected.frames());
        QCOMPARE(decoded.lastPosition, decoded.frames);
        QCOMPARE(decoded.pcm.rate, expected.rate);
        QCOMPARE(decoded.pcm.channels, expected.channels);
        QCOMPARE(decoded.pcm.frames(), expected.frames());
        QVERIFY(decoded.pcm.samples == expected.samples);
    }

    // Damage anywhere after the start is passed over, as far as it goes: the
    // audio after it is decoded and played, and the counts agree with it.
    void damageInTheMiddle_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("damage"); // bytes of damage

        const qsizetype middle = m_tone.size() / 2;
        const auto inserted = [&](const QByteArray &junk) { return QByteArray(m_tone).insert(middle, junk); };
        const auto overwritten = [&](const QByteArray &junk) {
            return QByteArray(m_tone).replace(middle, junk.size(), junk);
        };
        QTest::newRow("1000 bytes of garbage inserted") << inserted(randomBytes(1000, 1)) << 1000;
        QTest::newRow("16000 bytes of garbage inserted") << inserted(randomBytes(16000, 2)) << 16000;
        QTest::newRow("200000 bytes of garbage inserted") << inserted(randomBytes(200000, 3)) << 200000;
        QTest::newRow("4000 bytes overwritten with garbage") << overwritten(randomBytes(4000, 4)) << 4000;
        QTest::newRow("1000 zero bytes inserted") << inserted(QByteArray(1000, '\0')) << 1000;
        QTest::newRow("100000 zero bytes inserted") << inserted(QByteArray(100000, '\0')) << 100000;
    }

    void damageInTheMiddle()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, damage);
        const QString input = path(QStringLiteral("damaged.mp3"));
        QVERIFY(writeBytes(input, data));

        const Decoded decoded = decodeToWav(input, path(QStringLiteral("damaged.wav")));
        QVERIFY(decoded.ok);
        QCOMPARE(decoded.lastPosition, decoded.frames);
        QCOMPARE(decoded.pcm.frames(), decoded.samples);
        QCOMPARE(decoded.pcm.rate, 44100);
        // All but the damaged stretch is there: at most a second's worth lost or gained.
        QVERIFY2(qAbs(decoded.samples - m_clean.samples) < 44100, qPrintable(QString::number(decoded.samples)));
        QVERIFY(qAbs(decoded.frames - m_clean.frames) < 40);
        // ...up to the tone's end.
        const qint64 end = decoded.pcm.frames();
        QVERIFY(rms(decoded.pcm.samples, 2, 0, end - 44100, end - 4410) > 0.3 * 32767 / 1.5);
        QVERIFY2(decoded.skipped > 0 && decoded.skipped <= damage + 3000, qPrintable(QString::number(decoded.skipped)));

        // Playback plays what the decode wrote.
        const std::vector<int16_t> played = playToDisk(input, path(QStringLiteral("played.raw")), 2);
        QVERIFY(playedWhole(played, withoutSilence(decoded.pcm.samples, 2), 2));
    }

    // Audio after other data is found when it begins within 1 MiB with frames
    // that agree; other data alone is refused.
    void dataBeforeTheAudio_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("opens");

        QTest::newRow("1 MB of random bytes, then the tone") << randomBytes(1000000, 5) + m_tone << true;
        QTest::newRow("300 KB of zeros, then the tone") << QByteArray(300000, '\0') + m_tone << true;
        QTest::newRow("random bytes only, 64 KiB") << randomBytes(64 * 1024, 6) << false;
        QTest::newRow("random bytes only, 3 MiB") << randomBytes(3 * 1024 * 1024, 7) << false;
        QTest::newRow("the tone after 3 MiB of random bytes") << randomBytes(3 * 1024 * 1024, 8) + m_tone << false;
    }

    void dataBeforeTheAudio()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, opens);
        const QString input = path(QStringLiteral("leading.mp3"));
        QVERIFY(writeBytes(input, data));
        if (!opens) {
            Mpg123Engine engine;
            QVERIFY(engine.OpenFile(input, QString()) < 0);
            QVERIFY2(engine.openFailure().endsWith(QStringLiteral("no MPEG audio was found in it.")),
                     qPrintable(engine.openFailure()));
            return;
        }
        const Decoded decoded = decodeToWav(input, path(QStringLiteral("leading.wav")));
        QVERIFY(decoded.ok);
        QCOMPARE(decoded.frames, m_clean.frames);
        QCOMPARE(decoded.samples, m_clean.samples);
        QVERIFY(decoded.pcm.samples == m_clean.pcm.samples);
    }

    // Two files joined: the whole stream comes out in the first one's format,
    // the second part converted, in decoding and playback alike.
    void formatChangesPartWay_data()
    {
        QTest::addColumn<int>("rate1");
        QTest::addColumn<int>("channels1");
        QTest::addColumn<int>("rate2");
        QTest::addColumn<int>("channels2");

        QTest::newRow("44.1 kHz stereo, then 22.05 kHz mono") << 44100 << 2 << 22050 << 1;
        QTest::newRow("22.05 kHz mono, then 44.1 kHz stereo") << 22050 << 1 << 44100 << 2;
        QTest::newRow("44.1 kHz stereo, then 48 kHz stereo") << 44100 << 2 << 48000 << 2;
        QTest::newRow("32 kHz mono, then 32 kHz stereo") << 32000 << 1 << 32000 << 2;
    }

    void formatChangesPartWay()
    {
        QFETCH(int, rate1);
        QFETCH(int, channels1);
        QFETCH(int, rate2);
        QFETCH(int, channels2);
        // Loud then quiet, so that each part can be told apart.
        const QByteArray first = encoded(QStringLiteral("part1.mp3"), rate1, channels1, 3.0, 0.6);
        const QByteArray second = encoded(QStringLiteral("part2.mp3"), rate2, channels2, 3.0, 0.2);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const QString input = path(QStringLiteral("joined.mp3"));
        QVERIFY(writeBytes(input, first + second));

        const Decoded decoded = decodeToWav(input, path(QStringLiteral("joined.wav")));
        QVERIFY(decoded.ok);
        QCOMPARE(decoded.pcm.rate, rate1);
        QCOMPARE(decoded.pcm.channels, channels1);
        QCOMPARE(decoded.lastPosition, decoded.frames);
        QCOMPARE(decoded.pcm.frames(), decoded.samples);
        // Both parts, whole: 6 s, give or take the second part's encoder delay and padding.
        QVERIFY2(qAbs(decoded.samples - 6 * rate1) < rate1 / 10, qPrintable(QString::number(decoded.samples)));
        const double loud = rms(decoded.pcm.samples, channels1, 0, rate1 / 2, rate1);
        const double quiet = rms(decoded.pcm.samples, channels1, 0, 4 * rate1, 5 * rate1);
        QVERIFY2(loud > 0.6 * 32767 / 1.5 && loud < 0.6 * 32767, qPrintable(QString::number(loud)));
        // Stereo mixed to mono halves each side's sine; otherwise a sine at 0.2.
        QVERIFY2(quiet > 0.1 * 32767 / 1.5 && quiet < 0.2 * 32767, qPrintable(QString::number(quiet)));

        const std::vector<int16_t> played = playToDisk(input, path(QStringLiteral("played.raw")), channels1);
        QVERIFY(playedWhole(played, withoutSilence(decoded.pcm.samples, channels1), channels1));
    }

    // A decode into memory takes the same path as one into a file, up to the writer.
    void decodeIntoMemory()
    {
        const QString input = path(QStringLiteral("tone.mp3"));
        const QString target = path(QStringLiteral("memory.wav"));
        const auto wav = std::make_shared<MemoryWav>();
        Mpg123Engine engine;
        engine.setWavSinkFactory([wav] { return std::make_unique<MemoryWavSink>(wav); });
        QCOMPARE(engine.OpenFile(input, target), qint16(0));
        QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
        engine.Play();
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(positions), m_clean.frames, 20000);
        QVERIFY(wav->committed);
        QCOMPARE(wav->rate, 44100);
        QVERIFY(wav->samples == m_clean.pcm.samples);
        QVERIFY(!QFile::exists(target));
        QCOMPARE(partFiles(m_dir.path()), QStringList());
    }

    // A file that another program cuts short while it is decoded: a failure that
    // names the cause, no output, the old target kept.
    void inputCutShortWhileRead()
    {
        const QString input = path(QStringLiteral("shrinking.mp3"));
        const QString target = path(QStringLiteral("kept.wav"));
        QVERIFY(writeBytes(input, m_tone));
        QVERIFY(writeBytes(target, "the old target"));
        Mpg123Engine engine;
        QCOMPARE(engine.OpenFile(input, target), qint16(0));
        QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
        QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
        // After the opening scan, before the decode reads it.
        QCOMPARE(::truncate(QFile::encodeName(input).constData(), m_tone.size() / 2), 0);
        engine.Play();
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        QVERIFY2(errors.first().at(0).toString().contains(QStringLiteral("cut short")),
                 qPrintable(errors.first().at(0).toString()));
        QVERIFY(lastReport(positions) < engine.FrameCount());
        QCOMPARE(fileBytes(target), QByteArray("the old target"));
        QCOMPARE(partFiles(m_dir.path()), QStringList());

        // Cut short halfway through reading: what was read stays valid, the rest fails.
        QVERIFY(writeBytes(input, m_tone));
        QString reason;
        const std::unique_ptr<Mpg123Decoder> decoder = Mpg123Decoder::open(input, &reason);
        QVERIFY2(decoder, qPrintable(reason));
        std::vector<int16_t> buffer(44100 * 2);
        Mpg123Decoder::ReadStatus status;
        QCOMPARE(decoder->read(buffer.data(), 44100, &status), qint64(44100));
        QCOMPARE(status, Mpg123Decoder::ReadStatus::More);
        QCOMPARE(::truncate(QFile::encodeName(input).constData(), m_tone.size() / 2), 0);
        qint64 read = 44100;
        do
            read += decoder->read(buffer.data(), 44100, &status);
        while (status == Mpg123Decoder::ReadStatus::More);
        QCOMPARE(status, Mpg123Decoder::ReadStatus::Failed);
        QVERIFY2(decoder->failure().contains(QStringLiteral("cut short")), qPrintable(decoder->failure()));
        QVERIFY(read < m_clean.samples * 3 / 4);
    }

    // The companion decodes a damaged file whole, exits 0 and says in one
    // line on stderr how much it skipped; a clean file gets no such line.
    void companionReportsDamage()
    {
        QByteArray damaged(m_tone);
        damaged.insert(damaged.size() / 2, randomBytes(5000, 9));
        const QString input = path(QStringLiteral("companion.mp3"));
        QVERIFY(writeBytes(input, damaged));
        for (const QString &file : {input, path(QStringLiteral("tone.mp3"))}) {
            QProcess cli;
            cli.start(QStringLiteral(VANTOR_CLI),
                      {QStringLiteral("decode"), file, path(QStringLiteral("companion.wav"))});
            QVERIFY(cli.waitForFinished(60000));
            QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
            QCOMPARE(cli.exitCode(), 0);
            const QString errors = QString::fromUtf8(cli.readAllStandardError());
            if (file != input) {
                QCOMPARE(errors, QString());
                continue;
            }
            const QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(QRegularExpression(QStringLiteral("is damaged: [1-9][0-9]* bytes .*skipped"))
                         .match(lines.first())
                         .hasMatch(),
                     qPrintable(lines.first()));
            QVERIFY(qAbs(readSoundFile(path(QStringLiteral("companion.wav"))).frames() - m_clean.samples) < 44100);
        }
    }

    // Whether the writer needs RF64: only past what a RIFF header can state.
    void rf64Threshold_data()
    {
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("rf64");

        QTest::newRow("a minute, stereo") << qint64(44100) * 60 << 2 << false;
        QTest::newRow("6 hours at 44.1 kHz stereo (3.8 GB)") << qint64(44100) * 3600 * 6 << 2 << false;
        QTest::newRow("7 hours at 44.1 kHz stereo (4.4 GB)") << qint64(44100) * 3600 * 7 << 2 << true;
        QTest::newRow("just under 4 GiB, stereo") << (qint64(UINT32_MAX) - 8192) / 4 << 2 << false;
        QTest::newRow("just over 4 GiB, stereo") << qint64(UINT32_MAX) / 4 + 1 << 2 << true;
        QTest::newRow("just over 4 GiB, mono") << qint64(UINT32_MAX) / 2 + 1 << 1 << true;
        QTest::newRow("the mono frames of a stereo limit") << qint64(UINT32_MAX) / 4 + 1 << 1 << false;
    }

    void rf64Threshold()
    {
        QFETCH(qint64, frames);
        QFETCH(int, channels);
        QFETCH(bool, rf64);
        QCOMPARE(AtomicWavWriter::needsRf64(frames, channels), rf64);
    }

    // The container the writer chooses is what lands on disk, and sox and
    // libsndfile read it at its length.
    void writerChoosesRf64_data()
    {
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("a short file") << qint64(1000) << QByteArray("RIFF");
        QTest::newRow("announced past 4 GiB") << qint64(UINT32_MAX) << QByteArray("RF64");
    }

    void writerChoosesRf64()
    {
        QFETCH(qint64, announced);
        QFETCH(QByteArray, magic);
        const Pcm tone = testaudio::tone(44100, 2, 1000);
        const QString target = path(QStringLiteral("container.wav"));
        AtomicWavWriter writer;
        QString reason;
        QVERIFY2(writer.open(target, 44100, 2, announced, &reason), qPrintable(reason));
        QVERIFY(writer.write(tone.samples.data(), tone.frames(), &reason));
        QVERIFY2(writer.commit(&reason), qPrintable(reason));
        QCOMPARE(fileBytes(target).left(4), magic);
        QVERIFY(readSoundFile(target).samples == tone.samples);
        const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
        if (sox.isEmpty())
            QSKIP("sox is not installed (scripts/setup.sh installs it)");
        QProcess info;
        info.start(sox, {QStringLiteral("--i"), QStringLiteral("-s"), target});
        QVERIFY(info.waitForFinished(10000));
        QCOMPARE(info.exitCode(), 0);
        QCOMPARE(info.readAllStandardOutput().trimmed(), QByteArray("1000"));
    }

    // Into a stream the header goes out with the first samples: it states the
    // length announced, and is then the very header the file gets; with no
    // length announced, the RIFF and data sizes say "unknown" (0xFFFFFFFF).
    void streamedHeaderStatesTheAnnouncedLength_data()
    {
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<bool>("known");
        QTest::newRow("announced") << qint64(1000) << true;
        QTest::newRow("not announced") << qint64(0) << false;
    }

    void streamedHeaderStatesTheAnnouncedLength()
    {
        QFETCH(qint64, announced);
        QFETCH(bool, known);
        const Pcm tone = testaudio::tone(44100, 2, 1000);
        QByteArray streamed;
        AtomicWavWriter writer([&streamed](const char *data, qint64 size, QString *) {
            streamed.append(data, size);
            return true;
        });
        QString reason;
        QVERIFY2(writer.open(path(QStringLiteral("named-only.wav")), 44100, 2, announced, &reason), qPrintable(reason));
        // Two writes: the header must not wait for the end.
        QVERIFY(writer.write(tone.samples.data(), 500, &reason));
        QVERIFY(streamed.size() > 44);
        QVERIFY(writer.write(tone.samples.data() + 1000, 500, &reason));
        QVERIFY2(writer.commit(&reason), qPrintable(reason));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("named-only.wav"))));

        const QString target = path(QStringLiteral("whole.wav"));
        AtomicWavWriter file;
        QVERIFY(file.open(target, 44100, 2, 1000, &reason) && file.write(tone.samples.data(), 1000, &reason)
                && file.commit(&reason));
        const QByteArray whole = fileBytes(target);
        QCOMPARE(streamed.size(), whole.size());
        const auto size = [](const QByteArray &bytes, qsizetype at) {
            return qFromLittleEndian<quint32>(bytes.constData() + at);
        };
        QCOMPARE(streamed.mid(36, 4), QByteArray("data"));
        QCOMPARE(size(streamed, 4), known ? quint32(whole.size() - 8) : UINT32_MAX);
        QCOMPARE(size(streamed, 40), known ? quint32(4000) : UINT32_MAX);
        if (known)
            QCOMPARE(streamed, whole);
        else
            QCOMPARE(streamed.mid(44), whole.mid(44));
    }
};

QTEST_GUILESS_MAIN(TestStreamIntegrity)
#include "tst_stream_integrity.moc"
