// The real player engine: libmpg123 decoding, SDL playback into SDL's disk
// driver (the played samples land in a file), WAV writing. All audio is made
// here, and checked against what libmpg123 says on its own.
#include "components/componenterror.h"
#include "engine/mpg123engine.h"
#include "support/testaudio.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testaudio;

namespace {

QList<qint32> reports(const QSignalSpy &spy)
{
    QList<qint32> frames;
    for (const QList<QVariant> &call : spy)
        frames << call.at(0).toInt();
    return frames;
}

qint32 lastReport(const QSignalSpy &spy)
{
    return spy.isEmpty() ? -1 : spy.last().at(0).toInt();
}

bool nonDecreasing(const QList<qint32> &frames)
{
    return std::is_sorted(frames.begin(), frames.end());
}

// Each report names a frame other than the one before it: a window showing
// them repaints only when the number shown changes.
bool eachReportChanges(const QList<qint32> &frames)
{
    return std::adjacent_find(frames.begin(), frames.end()) == frames.end();
}

QStringList listing(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Samples [from, from + count) of `pcm` as a plain vector, for QCOMPARE.
std::vector<int16_t> slice(const std::vector<int16_t> &samples, qint64 from, qint64 count)
{
    from = std::clamp<qint64>(from, 0, qint64(samples.size()));
    count = std::clamp<qint64>(count, 0, qint64(samples.size()) - from);
    return {samples.begin() + from, samples.begin() + from + count};
}

// The sound without its silent frames (every channel zero): what is left when
// the silence a device plays around its opening and closing is cut away.
std::vector<int16_t> withoutSilentFrames(const std::vector<int16_t> &samples, int channels)
{
    std::vector<int16_t> kept;
    for (size_t at = 0; at + size_t(channels) <= samples.size(); at += size_t(channels)) {
        if (std::any_of(samples.begin() + qint64(at), samples.begin() + qint64(at) + channels,
                        [](int16_t s) { return s != 0; }))
            kept.insert(kept.end(), samples.begin() + qint64(at), samples.begin() + qint64(at) + channels);
    }
    return kept;
}

// Reads what SDL's disk driver writes into a named pipe, each opening of the
// device apart: one piece of sound per time the device was open, complete once
// the driver closed the pipe.
class PipeCapture {
public:
    explicit PipeCapture(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~PipeCapture()
    {
        m_stop = true;
        // A reader waiting for a writer to open the pipe is let go by one.
        const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        m_thread.join();
    }
    PipeCapture(const PipeCapture &) = delete;
    PipeCapture &operator=(const PipeCapture &) = delete;

    // How many times the device was opened and closed again.
    int closedPieces() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_pieces.size());
    }
    qint64 bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::vector<std::vector<int16_t>> pieces() const
    {
        std::lock_guard lock(m_mutex);
        return m_pieces;
    }

private:
    void run()
    {
        while (!m_stop) {
            const int fd = ::open(m_path.constData(), O_RDONLY);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            std::vector<int16_t> piece;
            char buffer[16384];
            std::vector<char> bytes;
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                bytes.insert(bytes.end(), buffer, buffer + got);
                std::lock_guard lock(m_mutex);
                m_bytes += got;
            }
            ::close(fd);
            if (m_stop && bytes.empty())
                return;
            piece.resize(bytes.size() / sizeof(int16_t));
            std::memcpy(piece.data(), bytes.data(), piece.size() * sizeof(int16_t));
            std::lock_guard lock(m_mutex);
            m_pieces.push_back(std::move(piece));
        }
    }

    QByteArray m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::vector<int16_t>> m_pieces;
    qint64 m_bytes = 0;
};

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_tone;  // 2 s, 44.1 kHz stereo, 128 kbit/s CBR, LAME header
    QString m_short; // 1 s of the same, for the volume table
    Reference m_toneReference;
    Reference m_shortReference;

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString diskFile(int run = 0) const { return path(QStringLiteral("played-%1.raw").arg(run)); }

    // Plays through SDL's disk driver into a file: each Play that opens the
    // device writes the file `run` anew. The file is complete once the engine
    // has let the device go (when it is destroyed, or at the next Play).
    void useDiskOutput(int run = 0)
    {
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(diskFile(run)));
    }

    // The samples the device took, with the silence SDL wrote while the
    // device was paused (before the first Play, after a Pause) cut off.
    std::vector<int16_t> playedSound(int channels, int run = 0) const
    {
        const std::vector<int16_t> raw = readRaw16(diskFile(run));
        const qint64 first = firstSoundFrame(raw, channels);
        const qint64 end = endOfSoundFrame(raw, channels);
        return slice(raw, first * channels, (end - first) * channels);
    }

    // Opens `file` in a new engine for playback, failing the test if it does not open.
    static std::unique_ptr<Mpg123Engine> openForPlayback(const QString &file)
    {
        auto engine = std::make_unique<Mpg123Engine>();
        if (engine->OpenFile(file, QString()) != 0)
            qWarning() << "cannot open" << file << engine->openFailure();
        return engine;
    }

    static void addFormatRows()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<bool>("vbr");
        QTest::addColumn<bool>("xing");
        QTest::newRow("44.1 kHz stereo CBR 128 with LAME header") << 44100 << 2 << 128 << false << true;
        QTest::newRow("44.1 kHz stereo VBR without any header") << 44100 << 2 << 0 << true << false;
        QTest::newRow("48 kHz stereo VBR with LAME header") << 48000 << 2 << 0 << true << true;
        QTest::newRow("22.05 kHz mono CBR 64 (MPEG-2)") << 22050 << 1 << 64 << false << true;
        QTest::newRow("8 kHz mono CBR 32 (MPEG-2.5) without header") << 8000 << 1 << 32 << false << false;
    }

    // Encodes the row's file once; answers its path.
    QString formatFile(int rate, int channels, int kbps, bool vbr, bool xing, Mp3Info *info = nullptr)
    {
        const QString file = path(
            QStringLiteral("fmt-%1-%2-%3-%4-%5.mp3").arg(rate).arg(channels).arg(kbps).arg(vbr).arg(xing));
        const Mp3Info written = encodeSineMp3(file, rate, channels, 1.5, kbps, vbr, xing);
        if (info)
            *info = written;
        return written.ok ? file : QString();
    }

    // A ten-minute file, made once: the frames of a header-less file over and over.
    QString tenMinutes()
    {
        const QString file = path(QStringLiteral("long.mp3"));
        if (QFile::exists(file))
            return file;
        const QString piece = path(QStringLiteral("piece.mp3"));
        if (!encodeSineMp3(piece, 44100, 2, 2.0, 128, false, false).ok
            || !writeBytes(file, fileBytes(piece).repeated(300)))
            return {};
        return file;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tone = path(QStringLiteral("tone.mp3"));
        m_short = path(QStringLiteral("short.mp3"));
        QVERIFY(encodeSineMp3(m_tone, 44100, 2, 2.0, 128, false, true).ok);
        QVERIFY(encodeSineMp3(m_short, 44100, 2, 1.0, 128, false, true).ok);
        m_toneReference = referenceDecode(m_tone);
        m_shortReference = referenceDecode(m_short);
        QVERIFY(m_toneReference.ok && m_shortReference.ok);
    }

    void init()
    {
        useDiskOutput();
        QFile::remove(diskFile(0));
        QFile::remove(diskFile(1));
    }

    // ---- Before and after a failed open ------------------------------------

    void membersWithNothingOpen()
    {
        Mpg123Engine engine;
        QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
        QVERIFY_THROWS_NO_EXCEPTION(QVERIFY(engine.Stop() < 0));
        QVERIFY_THROWS_NO_EXCEPTION(QVERIFY(engine.Play() < 0));
        QVERIFY_THROWS_EXCEPTION(ComponentError, engine.Pause());
        QVERIFY_THROWS_EXCEPTION(ComponentError, engine.Seek(10));
        try {
            engine.Seek(-128);
        } catch (const ComponentError &error) {
            QCOMPARE(error.message(), QStringLiteral("No track is open."));
        }
        QVERIFY_THROWS_NO_EXCEPTION(QCOMPARE(engine.SetVolume(40, 40), qint16(0)));
        QCOMPARE(engine.SampleFrequency(), 0);
        QCOMPARE(engine.Bitrate(), 0);
        QCOMPARE(engine.FrameCount(), 0);
        QTest::qWait(20);
        QCOMPARE(errors.count(), 0); // nothing was ever asked to open
    }

    void failedOpenIsReportedByPlay_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        // clang-format off
        QTest::newRow("empty path") << "" << "" << "Cannot play: no file was chosen.";
        QTest::newRow("missing file") << "missing.mp3" << "" << "Cannot play \"{dir}/missing.mp3\": the file does not exist.";
        QTest::newRow("decode with no input chosen") << "" << "out.wav" << "Cannot decode: no file was chosen.";
        QTest::newRow("decode into the input") << "tone.mp3" << "tone.mp3"
                                               << "Cannot decode \"{dir}/tone.mp3\": the output file is the input file.";
        QTest::newRow("decode into a missing folder") << "tone.mp3" << "nowhere/out.wav"
                                                      << "Cannot decode \"{dir}/tone.mp3\": the folder \"{dir}/nowhere\" of the output file does not exist.";
        QTest::newRow("decode into a file's name as a folder") << "tone.mp3" << "tone.mp3/out.wav"
                                                               << "Cannot decode \"{dir}/tone.mp3\": \"{dir}/tone.mp3\", where the output file would go, is a file, not a folder.";
        // clang-format on
    }

    void failedOpenIsReportedByPlay()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, message);
        Mpg123Engine engine;
        QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
        const QString in = input.isEmpty() ? input : path(input);
        const QString out = output.isEmpty() ? output : path(output);
        QVERIFY(engine.OpenFile(in, out) < 0);
        QCOMPARE(engine.FrameCount(), 0);
        QCOMPARE(engine.SampleFrequency(), 0);
        // Messages name a file by its whole path.
        message.replace(QStringLiteral("{dir}"), QFileInfo(path(QStringLiteral("x"))).absolutePath());
        QCOMPARE(engine.openFailure(), message);
        QVERIFY_THROWS_NO_EXCEPTION(QVERIFY(engine.Play() < 0));
        QCOMPARE(errors.count(), 0); // queued: it arrives from the event loop
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), message);
        QVERIFY_THROWS_NO_EXCEPTION(engine.Stop());
        QVERIFY_THROWS_EXCEPTION(ComponentError, engine.Pause());
    }

    // ---- What opening tells -------------------------------------------------

    void openDescribesTheFile_data() { addFormatRows(); }

    void openDescribesTheFile()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, kbps);
        QFETCH(bool, vbr);
        QFETCH(bool, xing);
        Mp3Info written;
        const QString file = formatFile(rate, channels, kbps, vbr, xing, &written);
        QVERIFY(!file.isEmpty());
        const Reference reference = referenceDecode(file);
        QVERIFY(reference.ok);

        Mpg123Engine engine;
        QCOMPARE(engine.OpenFile(file, QString()), qint16(0));
        QCOMPARE(engine.FrameCount(), qint32(reference.frames));
        QCOMPARE(engine.FrameCount(), qint32(written.frames));
        QCOMPARE(engine.SampleFrequency(), rate / 1000);
        QCOMPARE(engine.sampleRate(), rate);
        QCOMPARE(engine.channels(), channels);
        QCOMPARE(engine.sampleCount(), reference.pcm.frames());
        if (xing) // gapless: exactly what went into the encoder
            QCOMPARE(engine.sampleCount(), written.samples);
        else
            QCOMPARE(engine.sampleCount(), written.frames * reference.samplesPerFrame);
        if (!vbr)
            QCOMPARE(engine.Bitrate(), kbps);
        else
            QVERIFY2(std::abs(engine.Bitrate() - reference.meanBitrate) <= 1.0,
                     qPrintable(QStringLiteral("%1 against %2").arg(engine.Bitrate()).arg(reference.meanBitrate)));
    }

    // ---- Decoding to WAV ----------------------------------------------------

    void decodeWritesTheWholeTrack_data() { addFormatRows(); }

    void decodeWritesTheWholeTrack()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, kbps);
        QFETCH(bool, vbr);
        QFETCH(bool, xing);
        Mp3Info written;
        const QString file = formatFile(rate, channels, kbps, vbr, xing, &written);
        QVERIFY(!file.isEmpty());
        const Reference reference = referenceDecode(file);
        const QString wav = path(QStringLiteral("decoded.wav"));
        QFile::remove(wav);

        Mpg123Engine engine;
        QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
        QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
        QCOMPARE(engine.OpenFile(file, wav), qint16(0));
        const qint32 frames = engine.FrameCount();
        QCOMPARE(engine.Play(), qint16(0));
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(positions), frames, 20000);
        QTest::qWait(100);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(lastReport(positions), frames); // nothing after the final report
        QVERIFY(nonDecreasing(reports(positions)));
        QVERIFY(eachReportChanges(reports(positions)));
        QCOMPARE(reports(positions).count(frames), 1);

        const Pcm pcm = readSoundFile(wav);
        QCOMPARE(pcm.rate, rate);
        QCOMPARE(pcm.channels, channels);
        QCOMPARE(pcm.frames(), reference.pcm.frames());
        QVERIFY(pcm.samples == reference.pcm.samples);
        if (xing) {
            // Gapless: no encoder delay, no padding; the tone itself comes back,
            // in step with the original, within the codec's error.
            QCOMPARE(pcm.frames(), written.samples);
            const Pcm original = tone(rate, channels, written.samples);
            double noise = 0.0;
            double signal = 0.0;
            for (size_t i = 0; i < pcm.samples.size(); ++i) {
                const double d = double(pcm.samples[i]) - original.samples[i];
                noise += d * d;
                signal += double(original.samples[i]) * original.samples[i];
            }
            const double snr = 10.0 * std::log10(signal / std::max(noise, 1.0));
            QVERIFY2(snr > 20.0, qPrintable(QStringLiteral("SNR %1 dB").arg(snr)));
        }
        QCOMPARE(listing(m_dir.path()).filter(QStringLiteral(".part")), QStringList());
    }

    void decodeRefusesTheInputAsOutput_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("same path") << "same";
        QTest::newRow("another spelling") << "spelling";
        QTest::newRow("symbolic link") << "symlink";
        QTest::newRow("hard link") << "hardlink";
    }

    void decodeRefusesTheInputAsOutput()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("song.mp3"));
        QVERIFY(QFile::copy(m_tone, input));
        QString output = input;
        if (how == QLatin1String("spelling"))
            output = dir.path() + QStringLiteral("/./sub/../song.mp3");
        if (how == QLatin1String("spelling"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        if (how == QLatin1String("symlink")) {
            output = dir.filePath(QStringLiteral("link.wav"));
            QVERIFY(QFile::link(input, output));
        }
        if (how == QLatin1String("hardlink")) {
            output = dir.filePath(QStringLiteral("hard.wav"));
            QCOMPARE(::link(QFile::encodeName(input).constData(), QFile::encodeName(output).constData()), 0);
        }
        const QByteArray before = fileBytes(input);
        const QStringList files = listing(dir.path());

        Mpg123Engine engine;
        QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
        QVERIFY(engine.OpenFile(input, output) < 0);
        QCOMPARE(engine.FrameCount(), 0);
        QVERIFY(engine.Play() < 0);
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(),
                 QStringLiteral("Cannot decode \"%1\": the output file is the input file.").arg(input));
        QTest::qWait(60);
        QCOMPARE(fileBytes(input), before);
        QCOMPARE(listing(dir.path()), files);
    }

    void decodeReplacesTheTargetOnlyWhenComplete()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.wav"));
        QVERIFY(writeBytes(target, "what stood here before"));

        // A write fails halfway: the file-size limit stands in for a full disk.
        {
            Mpg123Engine engine;
            QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
            QSignalSpy errors(&engine, &PlayerEngine::ErrorOccurred);
            QCOMPARE(engine.OpenFile(m_tone, target), qint16(0));
            struct rlimit old {};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
            struct rlimit limited = old;
            limited.rlim_cur = 100 * 1024; // the 2 s tone decodes to 350 KB
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
            engine.Play();
            const bool failed = QTest::qWaitFor(
                [&] { return errors.count() > 0 || lastReport(positions) == engine.FrameCount(); }, 20000);
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
            QVERIFY(failed);
            QCOMPARE(errors.count(), 1);
            const QString message = errors.first().at(0).toString();
            QVERIFY2(
                message.startsWith(QStringLiteral("Cannot decode \"%1\": writing \"%2\" failed (").arg(m_tone, target)),
                qPrintable(message));
            QVERIFY(!positions.isEmpty() ? lastReport(positions) < engine.FrameCount() : true);
            QCOMPARE(fileBytes(target), QByteArray("what stood here before"));
            QCOMPARE(listing(dir.path()), QStringList{QStringLiteral("out.wav")});
        }

        // The same decode with room to write replaces the target as a whole.
        Mpg123Engine engine;
        QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
        QCOMPARE(engine.OpenFile(m_tone, target), qint16(0));
        engine.Play();
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(positions), engine.FrameCount(), 20000);
        QCOMPARE(readSoundFile(target).samples, m_toneReference.pcm.samples);
        QCOMPARE(listing(dir.path()), QStringList{QStringLiteral("out.wav")});

        // Decoding again (the converter's button pressed twice) writes it again.
        positions.clear();
        QVERIFY(QFile::remove(target));
        engine.Play();
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(positions), engine.FrameCount(), 20000);
        QCOMPARE(readSoundFile(target).samples, m_toneReference.pcm.samples);
    }

    void destroyingMidDecodeLeavesNothingBehind()
    {
        const QString longFile = tenMinutes();
        QVERIFY(!longFile.isEmpty());
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("long.wav"));
        QVERIFY(writeBytes(target, "keep me"));

        auto engine = std::make_unique<Mpg123Engine>();
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        QCOMPARE(engine->OpenFile(longFile, target), qint16(0));
        const qint32 total = engine->FrameCount();
        engine->Play();
        QTRY_VERIFY(!positions.isEmpty() && lastReport(positions) > 0);
        QVERIFY(lastReport(positions) < total);
        QCOMPARE(listing(dir.path()).size(), 2); // the target and the temporary file
        engine.reset();
        QCOMPARE(listing(dir.path()), QStringList{QStringLiteral("long.wav")});
        QCOMPARE(fileBytes(target), QByteArray("keep me"));
    }

    void stopAbandonsADecode()
    {
        const QString longFile = tenMinutes();
        QVERIFY(!longFile.isEmpty());
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("long.wav"));
        Mpg123Engine engine;
        QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
        QCOMPARE(engine.OpenFile(longFile, target), qint16(0));
        engine.Play();
        QTRY_VERIFY(lastReport(positions) > 0);
        QCOMPARE(engine.Pause(), qint16(0)); // a decode holds while paused
        QTest::qWait(100);
        const qint32 held = lastReport(positions);
        QTest::qWait(150);
        QCOMPARE(lastReport(positions), held);
        QCOMPARE(engine.Stop(), qint16(0));
        QCOMPARE(listing(dir.path()), QStringList());
        QTest::qWait(100);
        QCOMPARE(lastReport(positions), held);
    }

    void aHeldDecodeDoesNotHoldUpAnother()
    {
        // Two converters: the one paused mid-way keeps the thread it runs on,
        // and the other decodes all the same, on a thread of its own.
        const QString longFile = tenMinutes();
        QVERIFY(!longFile.isEmpty());
        QTemporaryDir dir;
        Mpg123Engine held;
        QSignalSpy heldPositions(&held, &PlayerEngine::PositionChanged);
        QCOMPARE(held.OpenFile(longFile, dir.filePath(QStringLiteral("long.wav"))), qint16(0));
        held.Play();
        QTRY_VERIFY(lastReport(heldPositions) > 0);
        QCOMPARE(held.Pause(), qint16(0));

        Mpg123Engine other;
        QSignalSpy otherPositions(&other, &PlayerEngine::PositionChanged);
        QSignalSpy otherErrors(&other, &PlayerEngine::ErrorOccurred);
        const QString wav = dir.filePath(QStringLiteral("short.wav"));
        QCOMPARE(other.OpenFile(m_short, wav), qint16(0));
        QCOMPARE(other.Play(), qint16(0));
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(otherPositions), other.FrameCount(), 20000);
        QCOMPARE(otherErrors.count(), 0);
        QCOMPARE(readSoundFile(wav).samples, m_shortReference.pcm.samples);

        QVERIFY(lastReport(heldPositions) < held.FrameCount());
        QCOMPARE(held.Stop(), qint16(0));
        QCOMPARE(listing(dir.path()), QStringList{QStringLiteral("short.wav")});
    }

    // ---- Playback -----------------------------------------------------------

    void playsToTheEndAndStops()
    {
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        QSignalSpy errors(engine.get(), &PlayerEngine::ErrorOccurred);
        const qint32 frames = engine->FrameCount();
        engine->SetVolume(100, 100);
        QCOMPARE(engine->Play(), qint16(0));
        QCOMPARE(engine->Play(), qint16(0)); // already playing: nothing changes
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(positions), frames, 10000);
        QTest::qWait(100);
        QCOMPARE(lastReport(positions), frames); // it stopped by itself, at the end
        QCOMPARE(errors.count(), 0);
        const QList<qint32> heard = reports(positions);
        QVERIFY(nonDecreasing(heard));
        QVERIFY(eachReportChanges(heard));
        QVERIFY(heard.size() > 10); // it reported along the way, not only at the end
        QCOMPARE(heard.count(frames), 1);

        // The next Play starts again from the beginning.
        useDiskOutput(1);
        positions.clear();
        engine->Play();
        QTRY_VERIFY(lastReport(positions) >= 10);
        QVERIFY(positions.first().at(0).toInt() < 10);
        engine.reset();

        // Every sample reached the device unchanged at full volume, in order;
        // and the second time from the start again.
        QCOMPARE(playedSound(2, 0), m_toneReference.pcm.samples);
        const std::vector<int16_t> again = playedSound(2, 1);
        QVERIFY(again.size() >= 10 * 1152 * 2);
        QCOMPARE(again, slice(m_toneReference.pcm.samples, 0, qint64(again.size())));
    }

    void seekSetsWherePlayStarts_data()
    {
        QTest::addColumn<qint32>("target");
        QTest::addColumn<qint32>("expected"); // -1: the last frame
        QTest::newRow("frame 40") << 40 << 40;
        QTest::newRow("frame 0") << 0 << 0;
        QTest::newRow("below 0 goes to 0") << -128 << 0;
        QTest::newRow("past the end goes to the end") << 100000 << -1;
    }

    void seekSetsWherePlayStarts()
    {
        QFETCH(qint32, target);
        QFETCH(qint32, expected);
        auto engine = openForPlayback(m_tone);
        const qint32 frames = engine->FrameCount();
        if (expected < 0)
            expected = frames;
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        engine->SetVolume(100, 100);
        QVERIFY(engine->Seek(target) >= 0);
        QTRY_COMPARE(lastReport(positions), expected);
        engine->Play();
        QTRY_VERIFY_WITH_TIMEOUT(lastReport(positions) >= std::min(expected + 10, frames), 10000);
        QVERIFY(nonDecreasing(reports(positions)));
        engine.reset(); // lets the device go: the played file is complete

        const int spf = m_toneReference.samplesPerFrame;
        const std::vector<int16_t> played = playedSound(2);
        if (expected == frames) {
            QVERIFY(played.empty());
            return;
        }
        const Reference from = referenceDecode(m_tone, qint64(expected) * spf);
        QVERIFY(played.size() >= size_t(10 * spf * 2));
        QCOMPARE(slice(played, 0, 10 * spf * 2), slice(from.pcm.samples, 0, 10 * spf * 2));
    }

    void seekWhilePlaying()
    {
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        engine->Play();
        QTRY_VERIFY(lastReport(positions) >= 3);
        QVERIFY(lastReport(positions) < 40);
        positions.clear();
        QCOMPARE(engine->Seek(60), qint16(0));
        QTRY_VERIFY(lastReport(positions) >= 64);
        QCOMPARE(positions.first().at(0).toInt(), 60);
        QVERIFY(nonDecreasing(reports(positions)));

        // Backwards, while paused: it stays paused at the new place.
        engine->Pause();
        positions.clear();
        QCOMPARE(engine->Seek(10), qint16(0));
        QTRY_COMPARE(lastReport(positions), 10);
        QTest::qWait(200);
        QCOMPARE(lastReport(positions), 10);
        engine->Pause();
        QTRY_VERIFY(lastReport(positions) > 12);
        engine->Stop();
    }

    // Paused, the device is let go: nothing is written, no device is open. Played
    // on (by Pause and by Play), the sound carries on from the next sample:
    // none lost, none repeated, and the position held while paused is the
    // frame that was heard last.
    void pauseLetsTheDeviceGoAndKeepsEverySample()
    {
        const QString pipe = path(QStringLiteral("heard.pipe"));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(pipe));
        PipeCapture capture(pipe);
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        engine->SetVolume(100, 100);
        engine->Play();
        const int spf = m_toneReference.samplesPerFrame;
        qint64 heardFrames = 0;
        for (int pause = 1; pause <= 2; ++pause) {
            QTRY_VERIFY_WITH_TIMEOUT(lastReport(positions) >= 12 * pause, 10000);
            QCOMPARE(engine->Pause(), qint16(0));
            // The device closes once what it took has been written out.
            QTRY_COMPARE_WITH_TIMEOUT(capture.closedPieces(), pause, 10000);
            const qint64 bytes = capture.bytes();
            QTest::qWait(300);
            QCOMPARE(capture.bytes(), bytes);
            QCOMPARE(capture.closedPieces(), pause);

            heardFrames += qint64(withoutSilentFrames(capture.pieces().back(), 2).size()) / 2;
            const qint32 held = lastReport(positions);
            QVERIFY2(std::abs(held - heardFrames / spf) <= 1,
                     qPrintable(QStringLiteral("held at %1, heard %2").arg(held).arg(double(heardFrames) / spf)));
            QCOMPARE(pause == 1 ? engine->Pause() : engine->Play(), qint16(0));
        }
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(positions), engine->FrameCount(), 10000);
        QVERIFY(nonDecreasing(reports(positions)));
        engine.reset();
        QTRY_COMPARE_WITH_TIMEOUT(capture.closedPieces(), 3, 10000);

        std::vector<int16_t> heard;
        for (const std::vector<int16_t> &piece : capture.pieces())
            heard.insert(heard.end(), piece.begin(), piece.end());
        const std::vector<int16_t> sound = withoutSilentFrames(heard, 2);
        const std::vector<int16_t> expected = withoutSilentFrames(m_toneReference.pcm.samples, 2);
        QCOMPARE(sound.size(), expected.size());
        QVERIFY(sound == expected);
    }

    void pauseHoldsAndStopRewinds()
    {
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        engine->Play();
        QTRY_VERIFY(lastReport(positions) >= 10);
        QCOMPARE(engine->Pause(), qint16(0));
        QTest::qWait(80);
        const qint32 held = lastReport(positions);
        QTest::qWait(300);
        QCOMPARE(lastReport(positions), held);
        QCOMPARE(engine->Play(), qint16(0)); // Play resumes from where it paused
        QTRY_VERIFY(lastReport(positions) > held + 2);
        QCOMPARE(engine->Pause(), qint16(0));
        QCOMPARE(engine->Pause(), qint16(0)); // toggles back to playing
        const qint32 before = lastReport(positions);
        QTRY_VERIFY(lastReport(positions) > before + 2);
        QVERIFY(nonDecreasing(reports(positions)));

        QCOMPARE(engine->Stop(), qint16(0));
        QCOMPARE(engine->Pause(), qint16(0)); // nothing happens when stopped
        QTest::qWait(100);
        positions.clear();
        engine->Play();
        QTRY_VERIFY(!positions.isEmpty());
        QVERIFY(positions.first().at(0).toInt() < 10); // Stop rewound to frame 0
        engine->Stop();
    }

    // The device takes about a tenth of a second (three or four frames) at a
    // time; the position between its buffers still counts up frame by frame.
    void positionCountsUpSmoothly()
    {
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        engine->Play();
        QTRY_VERIFY_WITH_TIMEOUT(lastReport(positions) >= 40, 5000);
        engine->Stop();
        const QList<qint32> frames = reports(positions);
        QVERIFY(std::is_sorted(frames.begin(), frames.end()));
        int ones = 0;
        for (qsizetype i = 1; i < frames.size(); ++i)
            ones += frames[i] - frames[i - 1] == 1 ? 1 : 0;
        // Reported once per buffer, not one step would be a single frame.
        QVERIFY2(ones >= 5,
                 qPrintable(QStringLiteral("steps of one frame: %1 in %2 reports").arg(ones).arg(frames.size())));
    }

    void reportedFrameIsTheOneHeard()
    {
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        engine->SetVolume(100, 100);
        engine->Play();
        QTRY_VERIFY(lastReport(positions) >= 15);
        engine->Pause();
        QTest::qWait(100);
        const qint32 reported = lastReport(positions);
        engine.reset();

        // The decoder runs a third of a second (about 13 frames) ahead of the
        // device; the report must match what the device took, not the decoder.
        const qint64 heard = qint64(playedSound(2).size()) / 2;
        const qint64 heardFrame = heard / m_toneReference.samplesPerFrame;
        QVERIFY2(std::abs(reported - heardFrame) <= 1,
                 qPrintable(QStringLiteral("reported %1, heard %2").arg(reported).arg(heardFrame)));
    }

    void volumeScalesTheSound_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right"); // -1: SetVolume is never called
        QTest::newRow("the starting level is 75") << -1 << -1;
        QTest::newRow("100 is unity") << 100 << 100;
        QTest::newRow("50") << 50 << 50;
        QTest::newRow("0 is silence") << 0 << 0;
        QTest::newRow("each channel its own") << 100 << 30;
    }

    void volumeScalesTheSound()
    {
        QFETCH(int, left);
        QFETCH(int, right);
        auto engine = openForPlayback(m_short);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        if (left >= 0)
            QCOMPARE(engine->SetVolume(qint16(left), qint16(right)), qint16(0));
        else
            left = right = Mpg123Engine::InitialVolume;
        engine->Play();
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(positions), engine->FrameCount(), 10000);
        engine.reset();

        const std::vector<int16_t> raw = readRaw16(diskFile());
        const std::vector<int16_t> &source = m_shortReference.pcm.samples;
        if (left == 0 && right == 0) {
            QVERIFY(raw.size() > source.size() / 2);
            QVERIFY(std::all_of(raw.begin(), raw.end(), [](int16_t s) { return s == 0; }));
            return;
        }
        const std::vector<int16_t> played = playedSound(2);
        const qint64 frames = qint64(played.size()) / 2;
        QCOMPARE(frames, m_shortReference.pcm.frames());
        const int levels[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            const double expected = rms(source, 2, c, 0, frames) * double(Mpg123Engine::gainForLevel(levels[c]));
            const double measured = rms(played, 2, c, 0, frames);
            QVERIFY2(std::abs(measured - expected) <= 0.01 * expected + 1.0,
                     qPrintable(QStringLiteral("channel %1: %2 against %3").arg(c).arg(measured).arg(expected)));
        }
    }

    void volumeCurve()
    {
        QCOMPARE(Mpg123Engine::gainForLevel(0), 0.0f);
        QCOMPARE(Mpg123Engine::gainForLevel(100), 1.0f);
        QCOMPARE(Mpg123Engine::gainForLevel(-5), 0.0f);
        QCOMPARE(Mpg123Engine::gainForLevel(250), 1.0f);
        // Perceptual: each step down costs more level than the one above it.
        float last = 1.0f;
        for (int level = 99; level >= 0; --level) {
            const float gain = Mpg123Engine::gainForLevel(level);
            QVERIFY(gain < last);
            last = gain;
        }
        QVERIFY(Mpg123Engine::gainForLevel(50) < 0.2f);
    }

    void volumeChangesWhilePlaying()
    {
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        engine->SetVolume(100, 100);
        engine->Play();
        QTRY_VERIFY(lastReport(positions) >= 20);
        QCOMPARE(engine->SetVolume(0, 0), qint16(0));
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(positions), engine->FrameCount(), 10000);
        engine.reset();
        const std::vector<int16_t> raw = readRaw16(diskFile());
        const qint64 first = firstSoundFrame(raw, 2);
        const qint64 end = endOfSoundFrame(raw, 2);
        const qint64 spf = m_toneReference.samplesPerFrame;
        // Loud up to about frame 20, then silent through the end of the track.
        QVERIFY2(end - first >= 19 * spf && end - first < 30 * spf,
                 qPrintable(QString::number(double(end - first) / spf)));
        QVERIFY(rms(raw, 2, 0, first, first + 10 * spf) > 5000.0);
    }

    void noSoundDevice_data()
    {
        QTest::addColumn<QByteArray>("driver");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("the device cannot be opened") << QByteArray("disk") << QByteArray("/nonexistent-folder/out.raw");
        QTest::newRow("no sound system at all") << QByteArray("no-such-driver") << QByteArray();
    }

    void noSoundDevice()
    {
        QFETCH(QByteArray, driver);
        QFETCH(QByteArray, file);
        qputenv("SDL_AUDIODRIVER", driver);
        if (!file.isEmpty())
            qputenv("SDL_DISKAUDIOFILE", file);
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        try {
            engine->Play();
            QFAIL("Play succeeded without a sound device");
        } catch (const ComponentError &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("No sound device can be used: ")),
                     qPrintable(error.message()));
        }
        QVERIFY_THROWS_NO_EXCEPTION(engine->Pause()); // still stopped: nothing to pause
        QCOMPARE(engine->Stop(), qint16(0));

        // The engine stays usable: once a device is there, it plays.
        useDiskOutput();
        QCOMPARE(engine->Play(), qint16(0));
        QTRY_VERIFY(lastReport(positions) > 2);
        engine->Stop();
    }

    // The device cannot be opened again when a paused track plays on: the
    // engine says so and stays paused where it was, and plays on once it can.
    void deviceGoneWhilePaused()
    {
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        engine->Play();
        QTRY_VERIFY(lastReport(positions) >= 5);
        QCOMPARE(engine->Pause(), qint16(0));
        QTest::qWait(100);
        const qint32 held = lastReport(positions);
        qputenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/out.raw");
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                attempt == 0 ? engine->Pause() : engine->Play();
                QFAIL("playback went on without a sound device");
            } catch (const ComponentError &error) {
                QVERIFY2(error.message().startsWith(QStringLiteral("No sound device can be used: ")),
                         qPrintable(error.message()));
            }
        }
        QTest::qWait(200);
        QCOMPARE(lastReport(positions), held);

        useDiskOutput();
        QCOMPARE(engine->Play(), qint16(0));
        QTRY_VERIFY(lastReport(positions) > held + 2);
        engine->Stop();
    }

    void twoEnginesAtOnce()
    {
        // The main window plays while the converter decodes.
        auto player = openForPlayback(m_tone);
        QSignalSpy played(player.get(), &PlayerEngine::PositionChanged);
        player->Play();
        {
            Mpg123Engine converter;
            QSignalSpy decoded(&converter, &PlayerEngine::PositionChanged);
            const QString wav = path(QStringLiteral("beside.wav"));
            QCOMPARE(converter.OpenFile(m_short, wav), qint16(0));
            converter.Play();
            QTRY_COMPARE(lastReport(decoded), converter.FrameCount());
            QCOMPARE(readSoundFile(wav).samples, m_shortReference.pcm.samples);
        }
        QTRY_VERIFY(lastReport(played) >= 5);
        player->Stop();

        // Each engine starts and ends the sound system for itself: the one
        // that goes first does not take it from the other.
        auto other = openForPlayback(m_short);
        QSignalSpy otherPlayed(other.get(), &PlayerEngine::PositionChanged);
        other->Play();
        QTRY_VERIFY(lastReport(otherPlayed) >= 2);
        player.reset();
        const qint32 now = lastReport(otherPlayed);
        QTRY_VERIFY(lastReport(otherPlayed) >= now + 5);
        other->Stop();
        QCOMPARE(other->Play(), qint16(0));
        QTRY_VERIFY(lastReport(otherPlayed) >= 5);
    }

    void destroyingWhilePlayingOrPaused_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("playing") << false;
        QTest::newRow("paused") << true;
    }

    void destroyingWhilePlayingOrPaused()
    {
        QFETCH(bool, paused);
        auto engine = openForPlayback(m_tone);
        QSignalSpy positions(engine.get(), &PlayerEngine::PositionChanged);
        engine->Play();
        QTRY_VERIFY(lastReport(positions) > 2);
        if (paused)
            engine->Pause();
        engine.reset(); // stops the device and the feeder; sanitizers watch the rest
        QTest::qWait(50);
    }

    void openingAnotherFileStopsTheFirst()
    {
        Mpg123Engine engine;
        QSignalSpy positions(&engine, &PlayerEngine::PositionChanged);
        QCOMPARE(engine.OpenFile(m_tone, QString()), qint16(0));
        engine.Play();
        QTRY_VERIFY(lastReport(positions) > 2);
        QCOMPARE(engine.OpenFile(m_short, QString()), qint16(0));
        QCOMPARE(engine.FrameCount(), qint32(m_shortReference.frames));
        positions.clear();
        QTest::qWait(150);
        QCOMPARE(positions.count(), 0); // loading does not start playback
        engine.Play();
        QTRY_VERIFY(!positions.isEmpty());
        QVERIFY(positions.first().at(0).toInt() < 10);
        engine.Stop();
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
