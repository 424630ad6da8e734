// The encoder object for real: WAV files made here, MP3 files checked with libmpg123.
#include "components/componenterror.h"
#include "encoder/lameencoder.h"
#include "core/resampler.h"
#include "support/testaudio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testaudio;

namespace {

// Every name in a folder, hidden ones (temporary files) included.
QStringList entries(const QString &folder)
{
    // The listing is sorted by name, so two listings of the same folder compare equal whatever
    // order the files were made in. Tests compare a listing taken before an encoding with one
    // taken after it, which catches a leftover temporary file or an output that should not exist.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Encode(), answering the message of the error it raises (empty when none).
QString encodeError(Encoder &encoder)
{
    // Only ComponentError is caught. Any other exception escapes to QtTest and fails the running
    // case. An empty answer means Encode() returned normally. The outcome of the work is then
    // followed through the EncodeProgress and ErrorOccurred signals.
    try {
        encoder.Encode();
    } catch (const ComponentError &error) {
        return error.message();
    }
    return {};
}

// Gives one tone per channel, so each decoded channel can be told apart by its pitch and level.
// Mono gets 440 Hz at amplitude 0.5. Stereo adds 1000 Hz at 0.25 on the second channel.
std::vector<Tone> tonesFor(int channels)
{
    if (channels == 1)
        return {{440, 0.5}};
    return {{440, 0.5}, {1000, 0.25}};
}

} // namespace

// Each private slot is one QtTest case; a slot with a _data twin runs once per row of that table.
// Every case builds its files in its own QTemporaryDir, so files from one row never reach the
// next. Spies are attached before Encode(), so no signal emitted during the work is missed.
class TestEncoder : public QObject {
    Q_OBJECT

    // Waits for the final report (the one equal to GetFrameCount()) or a failure.
    static bool waitForEnd(Encoder &encoder, QSignalSpy &progress, QSignalSpy &failed)
    {
        // Any ErrorOccurred emission ends the wait at once. Otherwise only the latest progress
        // report is looked at, so earlier, smaller reports do not end it. GetFrameCount() is read
        // again at every check, so a restarted encoding is judged against its own total.
        const auto ended = [&] {
            return !failed.isEmpty()
                || (!progress.isEmpty() && progress.last().at(0).toInt() == encoder.GetFrameCount());
        };
        // qWaitFor runs the event loop while it polls, so signals queued from the encoder's worker
        // are delivered in the meantime. It answers false if neither end comes within 60 s.
        return QTest::qWaitFor(ended, 60000);
    }

private slots:
    void formats_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("inputRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("chosenRate");    // 0: not chosen
        QTest::addColumn<int>("chosenBitRate"); // 0: not chosen
        // rate and kbps are what the MP3 must carry: the sample rate libmpg123 reports, and the
        // bitrate every frame must show.
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<bool>("header"); // the Xing/LAME frame fits at this bitrate

        const int wav = SF_FORMAT_WAV;
        const int wavex = SF_FORMAT_WAVEX;
        // With nothing chosen, 44.1 kHz input stays at 44.1 kHz and the bitrate defaults to 128
        // kbit/s.
        QTest::newRow("16-bit stereo 44.1 kHz, nothing chosen")
            << (wav | SF_FORMAT_PCM_16) << 44100 << 2 << 0 << 0 << 44100 << 128 << true;
        // 22.05 kHz is not one of the MPEG-1 rates (32, 44.1 and 48 kHz), so the unchosen rate
        // moves up to 44.1 kHz.
        QTest::newRow("8-bit mono 22.05 kHz goes to 44.1 kHz")
            << (wav | SF_FORMAT_PCM_U8) << 22050 << 1 << 0 << 0 << 44100 << 128 << true;
        QTest::newRow("24-bit stereo 48 kHz kept")
            << (wav | SF_FORMAT_PCM_24) << 48000 << 2 << 0 << 192000 << 48000 << 192 << true;
        // 96 kHz is not an MPEG-1 rate either and comes down to 44.1 kHz; the chosen 256 kbit/s is
        // legal and kept.
        QTest::newRow("32-bit integer stereo 96 kHz goes to 44.1 kHz")
            << (wav | SF_FORMAT_PCM_32) << 96000 << 2 << 0 << 256000 << 44100 << 256 << true;
        QTest::newRow("float mono 32 kHz kept")
            << (wav | SF_FORMAT_FLOAT) << 32000 << 1 << 0 << 64000 << 32000 << 64 << true;
        QTest::newRow("double stereo 44.1 kHz to 32 kHz chosen")
            << (wav | SF_FORMAT_DOUBLE) << 44100 << 2 << 32000 << 112000 << 32000 << 112 << true;
        // 100 kbit/s is not a Layer III bitrate; 96 is the nearest one in the table.
        QTest::newRow("extensible 16-bit stereo 48 kHz to 44.1 kHz, 100 kbit/s snaps to 96")
            << (wavex | SF_FORMAT_PCM_16) << 48000 << 2 << 44100 << 100000 << 44100 << 96 << true;
        // An MPEG-1 Layer III frame holds 144 × bitrate / rate bytes, here 144 × 56000 / 48000 =
        // 168 bytes. The next row shows 182 bytes at 44.1 kHz is enough for the header.
        QTest::newRow("extensible 24-bit mono 44.1 kHz to 48 kHz, 56 kbit/s: no room for the header")
            << (wavex | SF_FORMAT_PCM_24) << 44100 << 1 << 48000 << 56000 << 48000 << 56 << false;
        QTest::newRow("8-bit mono 44.1 kHz at 56 kbit/s, the header just fits")
            << (wav | SF_FORMAT_PCM_U8) << 44100 << 1 << 0 << 56000 << 44100 << 56 << true;
        // 8 kHz goes to 44.1 kHz, and 144 × 32000 / 44100 gives 104-byte frames. A stereo header
        // frame does not fit in that.
        QTest::newRow("16-bit stereo 8 kHz at 32 kbit/s, no room for the header")
            << (wav | SF_FORMAT_PCM_16) << 8000 << 2 << 0 << 32000 << 44100 << 32 << false;
    }

    // The output decodes to the input's length, level and pitch, in MPEG-1 Layer III
    // frames at the chosen bitrate, as many as GetFrameCount() said.
    void formats()
    {
        QFETCH(int, format);
        QFETCH(int, inputRate);
        QFETCH(int, channels);
        QFETCH(int, chosenRate);
        QFETCH(int, chosenBitRate);
        QFETCH(int, rate);
        QFETCH(int, kbps);
        QFETCH(bool, header);

        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        const QString mp3Path = dir.filePath("out.mp3");
        // Uses 1.5 s plus 123 odd samples, so the length is not a whole number of frames. For
        // example, 44100 Hz gives 66273 samples and 22050 Hz gives 33198.
        const qint64 inputFrames = inputRate * 3 / 2 + 123;
        const auto tones = tonesFor(channels);
        QVERIFY(writeWav(wavPath, format, inputRate, inputFrames, tones));

        LameEncoder encoder;
        // A zero in the table leaves the setter uncalled, so those rows exercise the defaults
        // rather than an explicit choice.
        if (chosenRate)
            encoder.setSampleRate(chosenRate);
        if (chosenBitRate)
            encoder.setBitRate(chosenBitRate);
        QCOMPARE(encoder.Open(wavPath, mp3Path), 0);
        // The count is read before any encoding. Later checks require the final report, the frames
        // scanned in the file and a second reading after the run to equal it.
        const qint32 frameCount = encoder.GetFrameCount();
        // The spies are created before Encode(), so even a report emitted at once is recorded.
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        QSignalSpy failed(&encoder, &Encoder::ErrorOccurred);
        QCOMPARE(encodeError(encoder), QString());
        QVERIFY(waitForEnd(encoder, progress, failed));
        // value() is used rather than at(), so the failure text is built without indexing an empty
        // spy. With no failure it is just an empty string.
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(progress.last().at(0).toInt(), frameCount);
        QCOMPARE(encoder.GetFrameCount(), frameCount);
        // Only the input and the output remain, so no temporary file is left behind by a
        // successful run.
        QCOMPARE(entries(dir.path()), (QStringList{"in.wav", "out.mp3"}));

        const Mp3Frames frames = scanFrames(mp3Path);
        QVERIFY(frames.ok);
        QVERIFY(frames.allMpeg1Layer3);
        QCOMPARE(frames.sampleRate, long(rate));
        QCOMPARE(frames.frames, long(frameCount));
        // Every frame, the header frame included, must carry the same bitrate, so the file is
        // constant-bitrate throughout.
        QCOMPARE(frames.bitratesKbps, std::vector<int>(size_t(frameCount), kbps));

        const FloatPcm decoded = decode(mp3Path);
        QVERIFY(decoded.ok);
        QCOMPARE(decoded.channels, channels);
        QCOMPARE(decoded.sampleRate, long(rate));
        // A player counts the audio frames; the header frame, when there is one, is not audio.
        QCOMPARE(frames.frames, decoded.audioFrames + (header ? 1 : 0));
        // Scales the input length by the rate ratio. For example, 33198 samples at 22050 Hz
        // encoded at 44100 Hz should decode to about 66396 samples.
        const double expectedLength = double(inputFrames) * rate / inputRate;
        // Decoded samples are interleaved, so dividing by the channel count gives samples per
        // channel.
        const qint64 decodedLength = qint64(decoded.samples.size()) / channels;
        // The length the decoder reports must agree with the samples it actually returned.
        QCOMPARE(decodedLength, decoded.length);
        // With the header, players trim delay and padding, so only one frame (1152 samples) of
        // slack is allowed either way.
        if (header)
            QVERIFY2(std::abs(decodedLength - expectedLength) <= 1152,
                     qPrintable(QString("%1 samples, %2 expected").arg(decodedLength).arg(expectedLength)));
        else // without the header, players cannot trim the encoder delay and padding
            QVERIFY(decodedLength >= expectedLength && decodedLength <= expectedLength + 3 * 1152);

        // Level and pitch in the middle of each channel.
        const size_t begin = size_t(decodedLength / 2 - 4096);
        // This is an 8192-sample window around the middle, away from the start-up and the padded
        // end. For example, 66273 decoded samples give begin 29040 and end 37232.
        const size_t end = begin + 8192;
        for (int c = 0; c < channels; ++c) {
            const std::vector<float> x = decoded.channel(c);
            // A sine's RMS is its amplitude over √2, for example 0.5 gives 0.3536. A ratio of 1
            // means the level came through unchanged.
            const double level = rms(x, begin, end) / (tones[c].amplitude / std::sqrt(2.0));
            // The bounds are about ±1 dB: 20·log10(0.89) ≈ −1.0 and 20·log10(1.12) ≈ +1.0.
            QVERIFY2(level > 0.89 && level < 1.12, qPrintable(QString("channel %1 level ratio %2").arg(c).arg(level)));
            // The comparison is exact, so the search must land on the tone's own frequency, 440 or
            // 1000 Hz.
            QCOMPARE(dominantFrequency(x, begin, end, rate, 100, 4000, 10), tones[c].frequency);
        }
    }

    void frameCountAtBoundaries_data()
    {
        QTest::addColumn<int>("inputRate");
        QTest::addColumn<int>("chosenRate");
        QTest::addColumn<int>("length");

        // These lengths sit on and around multiples of 576 and 1152, the Layer III granule and
        // frame sizes. 1728 is three granules and 8192/8193 straddle a power of two. The first
        // row, a single sample, is the smallest input that still makes an MP3.
        for (int length : {1, 575, 576, 577, 1151, 1152, 1153, 1728, 8192, 8193, 16960})
            QTest::addRow("44.1 kHz kept, %d samples", length) << 44100 << 0 << length;
        // 16 + 441 k samples put the resampler's last output exactly on an input sample.
        for (int length : {1, 100, 22065, 22066, 22067, 8192 * 3})
            QTest::addRow("44.1 to 32 kHz, %d samples", length) << 44100 << 32000 << length;
        // Upsampling doubles the length, so odd input lengths such as 17 give outputs that were
        // never a whole multiple of anything in the input.
        for (int length : {1, 17, 8192, 8193, 10000})
            QTest::addRow("22.05 to 44.1 kHz, %d samples", length) << 22050 << 0 << length;
        for (int length : {1, 8192 * 3, 30000})
            QTest::addRow("96 to 44.1 kHz, %d samples", length) << 96000 << 0 << length;
        QTest::addRow("48 to 32 kHz, 12345 samples") << 48000 << 32000 << 12345;
        QTest::addRow("32 to 48 kHz, 5000 samples") << 32000 << 48000 << 5000;
        // A chosen rate equal to the file's rate must behave like no conversion. 44101 samples is
        // one sample past a second.
        QTest::addRow("44.1 kHz to 44.1 kHz chosen, 44101 samples") << 44100 << 44100 << 44101;
        // Every rate pair the resampler serves: a single sample, a length across
        // blocks, and one whose exact resampled length ends in a half.
        for (int inputRate : {8000, 22050, 44100, 48000, 96000}) {
            // Each input rate is paired with each MPEG-1 output rate.
            for (int outputRate : {32000, 44100, 48000}) {
                // A rate paired with itself needs no resampler and is covered by the rows above.
                if (inputRate == outputRate)
                    continue;
                // 16385 samples is two 8192-sample blocks and one more.
                std::vector<int> lengths{1, 8192 * 2 + 1};
                // This looks for the first length whose exact output length length × out / in ends
                // in .5, meaning the remainder is half the input rate. For 8000 to 44100 that is
                // 40 samples: 40 × 44100 / 8000 = 220.5.
                for (int length = 1; length < 100000; ++length) {
                    // The product is taken in qint64 because 100000 × 48000 is far past the int
                    // range.
                    if (2 * (qint64(length) * outputRate % inputRate) == inputRate) {
                        lengths.push_back(length);
                        // Only the first such length is kept. When none exists below 100000, only
                        // 1 and 16385 are used. For example, 44100 to 48000 leaves remainders that
                        // are all multiples of 300, and 22050 is not one.
                        break;
                    }
                }
                for (int length : lengths)
                    QTest::addRow("%d to %d Hz, %d samples", inputRate, outputRate, length)
                        << inputRate << outputRate << length;
            }
        }
    }

    // GetFrameCount() is known before the encoding and equals what libmpg123 finds.
    void frameCountAtBoundaries()
    {
        QFETCH(int, inputRate);
        QFETCH(int, chosenRate);
        QFETCH(int, length);

        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        const QString mp3Path = dir.filePath("out.mp3");
        // The input is a mono 16-bit 440 Hz tone, so each row only varies the rates and the
        // length.
        QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, inputRate, length, {{440, 0.5}}));
        LameEncoder encoder;
        if (chosenRate)
            encoder.setSampleRate(chosenRate);
        QCOMPARE(encoder.Open(wavPath, mp3Path), 0);
        // The prediction is taken right after Open(), before any audio has been read or encoded.
        const qint32 predicted = encoder.GetFrameCount();
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        QSignalSpy failed(&encoder, &Encoder::ErrorOccurred);
        QCOMPARE(encodeError(encoder), QString());
        QVERIFY(waitForEnd(encoder, progress, failed));
        QVERIFY(failed.isEmpty());
        QCOMPARE(progress.last().at(0).toInt(), predicted);

        const Mp3Frames frames = scanFrames(mp3Path);
        QVERIFY(frames.ok);
        // The scanned frame count includes the header frame, so it must equal the prediction as a
        // whole.
        QCOMPARE(frames.frames, long(predicted));
        const FloatPcm decoded = decode(mp3Path);
        // Players count one frame fewer because the header frame carries no audio. This relies on
        // the default 128 kbit/s leaving room for the header at every rate in the table.
        QCOMPARE(decoded.audioFrames, long(predicted - 1));
        // This holds because every row with no chosen rate starts at 44.1, 22.05 or 96 kHz, which
        // all encode at 44.1 kHz.
        const int outputRate = chosenRate ? chosenRate : 44100;
        // Gapless: exactly the input, or exactly what the resampler made of it.
        QCOMPARE(decoded.length, Resampler::outputFrames(length, inputRate, outputRate));
    }

    void resampledTones_data()
    {
        QTest::addColumn<int>("inputRate");
        QTest::addColumn<int>("chosenRate");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<bool>("passes"); // below the new Nyquist frequency

        QTest::newRow("44.1 to 32 kHz, 1 kHz kept") << 44100 << 32000 << 1000.0 << true;
        // 12 kHz is below the 16 kHz Nyquist frequency of 32 kHz, so it must pass almost
        // untouched.
        QTest::newRow("44.1 to 32 kHz, 12 kHz kept") << 44100 << 32000 << 12000.0 << true;
        QTest::newRow("48 to 44.1 kHz, 5 kHz kept") << 48000 << 44100 << 5000.0 << true;
        // Upsampling 8 kHz to 48 kHz adds no new content, so the 3 kHz tone simply stays.
        QTest::newRow("8 to 48 kHz, 3 kHz kept") << 8000 << 48000 << 3000.0 << true;
        // Folded back, these would land at 12 kHz, 21.1 kHz and 14.1 kHz: inside what LAME keeps.
        QTest::newRow("44.1 to 32 kHz, 20 kHz removed") << 44100 << 32000 << 20000.0 << false;
        QTest::newRow("48 to 44.1 kHz, 23 kHz removed") << 48000 << 44100 << 23000.0 << false;
        QTest::newRow("96 to 44.1 kHz, 30 kHz removed") << 96000 << 44100 << 30000.0 << false;
    }

    // Converting the rate keeps a tone below the new Nyquist frequency within
    // 0.5 dB and removes one above it instead of folding it back.
    void resampledTones()
    {
        QFETCH(int, inputRate);
        QFETCH(int, chosenRate);
        QFETCH(double, frequency);
        QFETCH(bool, passes);

        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        const QString mp3Path = dir.filePath("out.mp3");
        // Writes 1.5 s of float input with a single tone at amplitude 0.5, the reference used for
        // the dB figure below.
        QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_FLOAT, inputRate, inputRate * 3 / 2, {{frequency, 0.5}}));
        LameEncoder encoder;
        // The rate is always set here, unlike in the other tests, because every row converts.
        encoder.setSampleRate(chosenRate);
        encoder.setBitRate(192000);
        QCOMPARE(encoder.Open(wavPath, mp3Path), 0);
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        QSignalSpy failed(&encoder, &Encoder::ErrorOccurred);
        QCOMPARE(encodeError(encoder), QString());
        QVERIFY(waitForEnd(encoder, progress, failed));
        QVERIFY(failed.isEmpty());

        const FloatPcm decoded = decode(mp3Path);
        QVERIFY(decoded.ok);
        QCOMPARE(decoded.sampleRate, long(chosenRate));
        // The measured window is the second half of the first second of output, for example
        // samples 16000 to 32000 at 32 kHz. This keeps it well away from the start.
        const size_t begin = size_t(chosenRate / 2);
        const size_t end = size_t(chosenRate);
        // The level is in dB relative to the input's RMS. The 1e-30 keeps log10 finite on pure
        // silence, which then reads about −600 dB instead of minus infinity.
        const double level = 20 * std::log10(rms(decoded.samples, begin, end) / (0.5 / std::sqrt(2.0)) + 1e-30);
        if (passes) {
            QVERIFY2(std::abs(level) <= 0.5, qPrintable(QString("%1 dB").arg(level)));
            // The search is limited to ±500 Hz around the tone, and the peak must be exactly the
            // tone.
            QCOMPARE(dominantFrequency(decoded.samples, begin, end, chosenRate, frequency - 500, frequency + 500, 10),
                     frequency);
        } else {
            // −60 dB is a thousandth of the input amplitude, far below the folded tone a rate
            // change without filtering would leave.
            QVERIFY2(level < -60, qPrintable(QString("%1 dB").arg(level)));
        }
    }

    // Reports come on the UI thread, rise, stay below the total until the final
    // one, and come no more often than about 30 times a second.
    void progressReports()
    {
        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        // 40 s of stereo at 44.1 kHz is long enough that the work spans many reporting intervals.
        QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100 * 40, tonesFor(2)));
        LameEncoder encoder;
        QCOMPARE(encoder.Open(wavPath, dir.filePath("out.mp3")), 0);
        const qint32 total = encoder.GetFrameCount();
        // 40 s is 1764000 samples, or about 1531 frames of 1152, so a smaller total would mean the
        // count missed audio.
        QVERIFY(total > 1500);

        std::vector<qint32> reports;
        bool onUiThread = true;
        // Records every report and whether it ran in the test object's thread. Once a report
        // arrives elsewhere the flag stays false.
        connect(&encoder, &Encoder::EncodeProgress, this, [&](qint32 frames) {
            onUiThread = onUiThread && QThread::currentThread() == thread();
            reports.push_back(frames);
        });
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        QSignalSpy failed(&encoder, &Encoder::ErrorOccurred);
        // The clock times the whole encoding, which sets the allowed number of reports below.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(encodeError(encoder), QString());
        QVERIFY(waitForEnd(encoder, progress, failed));
        const double seconds = clock.nsecsElapsed() / 1e9;
        QVERIFY(failed.isEmpty());

        QVERIFY(onUiThread);
        QVERIFY2(reports.size() >= 3, "a 40-second file is encoded in more than 0.1 s, so reports come on the way");
        QCOMPARE(reports.back(), total);
        // Reports may repeat a value but must never go down.
        for (size_t i = 1; i < reports.size(); ++i)
            QVERIFY(reports[i] >= reports[i - 1]);
        // The total must appear exactly once, as the last report, so no earlier report already
        // claims completion.
        QVERIFY(std::count(reports.begin(), reports.end(), total) == 1);
        // This allows 30 reports per second plus two. For example, an encoding that takes 2 s may
        // report at most 62 times.
        QVERIFY2(double(reports.size()) <= seconds * 30 + 2,
                 qPrintable(QString("%1 reports in %2 s").arg(reports.size()).arg(seconds)));
    }

    void badInputs_data()
    {
        QTest::addColumn<QString>("name"); // the input file, made by the test unless "missing"
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("reason");

        // An empty path is rejected before any file is looked at, so the message cannot contain a
        // path.
        QTest::newRow("empty path") << "" << QByteArray("none") << "No WAV file was chosen";
        QTest::newRow("missing") << "missing.wav" << QByteArray("none") << "does not exist";
        QTest::newRow("folder") << "folder.wav" << QByteArray("folder") << "is a folder";
        QTest::newRow("zero bytes") << "empty.wav" << QByteArray("empty") << "empty";
        QTest::newRow("random bytes") << "noise.wav" << QByteArray("random") << "not a WAV file";
        QTest::newRow("MP3 renamed .wav") << "song.wav" << QByteArray("mp3") << "not a WAV file";
        QTest::newRow("WAV with no data") << "silent.wav" << QByteArray("nodata") << "holds no audio";
        // The window's encoder takes WAV files only; other sound files are the companion's.
        QTest::newRow("AIFF named .wav") << "aiff.wav" << QByteArray("aiff")
                                         << "The WAV file \"%1\" cannot be encoded: it is not a WAV file.";
        QTest::newRow("FLAC named .wav") << "flac.wav" << QByteArray("flac")
                                         << "The WAV file \"%1\" cannot be encoded: it is not a WAV file.";
    }

    // Open answers a negative status, Encode raises a sentence naming the file
    // and the reason, and nothing is written.
    void badInputs()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, kind);
        QFETCH(QString, reason);

        QTemporaryDir dir;
        // The empty-path row passes an empty string rather than a path inside the temporary
        // folder.
        const QString wavPath = name.isEmpty() ? QString() : dir.filePath(name);
        if (kind == "folder") {
            // The folder takes the WAV name, so only its being a folder can cause the refusal.
            QVERIFY(QDir(dir.path()).mkdir(name));
        } else if (kind == "empty") {
            QVERIFY(writeBytes(wavPath, {}));
        } else if (kind == "random") {
            QByteArray noise(20000, '\0');
            // The fixed seed gives the same 20000 bytes on every run, so a failure can be
            // repeated.
            QRandomGenerator random(7);
            for (char &byte : noise)
                byte = char(random.bounded(256));
            QVERIFY(writeBytes(wavPath, noise));
        } else if (kind == "mp3") {
            // The MP3 is made by the encoder itself from a real WAV and written under a .wav name.
            // scanFrames then confirms it really is MP3 frames.
            const QString source = dir.filePath("source.wav");
            QVERIFY(writeWav(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100, tonesFor(2)));
            LameEncoder maker;
            QCOMPARE(maker.Open(source, wavPath), 0);
            QSignalSpy progress(&maker, &Encoder::EncodeProgress);
            QSignalSpy failed(&maker, &Encoder::ErrorOccurred);
            // Encode() is called directly here because making the MP3 is setup, not the behaviour
            // under test.
            maker.Encode();
            QVERIFY(waitForEnd(maker, progress, failed));
            QVERIFY(scanFrames(wavPath).ok);
            // The source WAV is removed so that the folder listing taken next holds only the file
            // under test.
            QFile::remove(source);
        } else if (kind == "aiff" || kind == "flac") {
            const int container = kind == "aiff" ? SF_FORMAT_AIFF : SF_FORMAT_FLAC;
            QVERIFY(writeWav(wavPath, container | SF_FORMAT_PCM_16, 44100, 44100, tonesFor(2)));
            // The expected sentence is completed with this row's path.
            reason = reason.arg(wavPath);
        } else if (kind == "nodata") {
            // Zero sample frames gives a WAV that is well formed but holds no audio.
            QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 0, tonesFor(2)));
            // 44 bytes is the RIFF header: 12 for RIFF/WAVE, 24 for the fmt chunk and 8 for the
            // empty data chunk header.
            QCOMPARE(QFileInfo(wavPath).size(), 44);
        }
        // The listing is taken after setup, so any file the encoder adds or removes shows up
        // below.
        const QStringList before = entries(dir.path());

        LameEncoder encoder;
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        // −1 is the status for every input that cannot be encoded, whatever the reason.
        QCOMPARE(encoder.Open(wavPath, dir.filePath("out.mp3")), -1);
        // A refused input leaves no frame count behind.
        QCOMPARE(encoder.GetFrameCount(), 0);
        const QString message = encodeError(encoder);
        QVERIFY2(message.contains(reason), qPrintable(message));
        // Every message but the empty-path one must name the file it refers to.
        if (!name.isEmpty())
            QVERIFY2(message.contains(wavPath), qPrintable(message));
        QVERIFY(message.endsWith('.'));
        QCOMPARE(entries(dir.path()), before);
        // The 20 ms of event processing lets any queued report arrive before checking that none
        // came.
        QTest::qWait(20);
        QVERIFY(progress.isEmpty());
    }

    void nothingOpened()
    {
        LameEncoder encoder;
        // Without Open() there is nothing to count, and Encode() raises the message below instead
        // of starting.
        QCOMPARE(encoder.GetFrameCount(), 0);
        QCOMPARE(encodeError(encoder), QString("No WAV file has been opened for encoding."));
    }

    void badOutputs_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<qint32>("status");
        QTest::addColumn<QString>("reason");

        // −2 marks an output location that cannot take the file.
        QTest::newRow("empty path") << QByteArray("empty") << -2 << "No MP3 file was chosen";
        QTest::newRow("missing folder") << QByteArray("missing") << -2 << "does not exist";
        QTest::newRow("parent is a file") << QByteArray("file parent") << -2 << "is not a folder";
        QTest::newRow("output is a folder") << QByteArray("folder") << -2 << "it is a folder";
        QTest::newRow("read-only folder") << QByteArray("read-only") << -2 << "is not writable";
        // −3 marks an output that resolves to the input. The next three rows reach the input by a
        // symbolic link, a hard link and a path through .., which a comparison of path strings
        // alone would not catch.
        QTest::newRow("the input itself") << QByteArray("same") << -3 << "it is the WAV file being encoded";
        QTest::newRow("symbolic link to the input") << QByteArray("symlink") << -3 << "it is the WAV file";
        QTest::newRow("hard link to the input") << QByteArray("hardlink") << -3 << "it is the WAV file";
        QTest::newRow("the input by another spelling") << QByteArray("dotted") << -3 << "it is the WAV file";
    }

    // The output is refused before anything is written; the input stays as it was.
    void badOutputs()
    {
        QFETCH(QByteArray, kind);
        QFETCH(qint32, status);
        QFETCH(QString, reason);

        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        // 4410 samples is 0.1 s, enough to encode if the output were accepted.
        QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 4410, tonesFor(2)));
        // The input's bytes are kept so that the test can prove the refused output never touched
        // them.
        const QByteArray input = fileBytes(wavPath);
        QString mp3Path;
        if (kind == "missing") {
            mp3Path = dir.filePath("no such folder/out.mp3");
        } else if (kind == "file parent") {
            QVERIFY(writeBytes(dir.filePath("plain"), "x"));
            mp3Path = dir.filePath("plain/out.mp3");
        } else if (kind == "folder") {
            QVERIFY(QDir(dir.path()).mkdir("out.mp3"));
            mp3Path = dir.filePath("out.mp3");
        } else if (kind == "read-only") {
            // The superuser ignores folder permissions, so this row could not be refused and is
            // skipped.
            if (::geteuid() == 0)
                QSKIP("root writes into read-only folders");
            QVERIFY(QDir(dir.path()).mkdir("locked"));
            // Owner read and search only: the folder can be listed and entered, but nothing can be
            // created in it.
            QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
            mp3Path = dir.filePath("locked/out.mp3");
        } else if (kind == "same") {
            mp3Path = wavPath;
        } else if (kind == "symlink") {
            mp3Path = dir.filePath("link.mp3");
            // QFile::link makes a symbolic link on this platform, so link.mp3 points at in.wav.
            QVERIFY(QFile::link(wavPath, mp3Path));
        } else if (kind == "hardlink") {
            mp3Path = dir.filePath("hard.mp3");
            // POSIX link() makes a second name for the same file, which only a check of file
            // identity can tell.
            QCOMPARE(::link(QFile::encodeName(wavPath).constData(), QFile::encodeName(mp3Path).constData()), 0);
        } else if (kind == "dotted") {
            QVERIFY(QDir(dir.path()).mkdir("sub"));
            // sub must exist for sub/.. to resolve back to the temporary folder, so this path
            // names in.wav.
            mp3Path = dir.path() + "/sub/../in.wav";
        }
        const QStringList before = entries(dir.path());

        LameEncoder encoder;
        QCOMPARE(encoder.Open(wavPath, mp3Path), status);
        const QString message = encodeError(encoder);
        QVERIFY2(message.contains(reason), qPrintable(message));
        // The message must quote the output path as it was given, not a resolved form.
        if (!mp3Path.isEmpty())
            QVERIFY2(message.contains(mp3Path), qPrintable(message));
        QCOMPARE(entries(dir.path()), before);
        // The input's content must be byte for byte unchanged.
        QCOMPARE(fileBytes(wavPath), input);
    }

    // A write that fails half-way (here the file-size limit, as a full disk
    // would) is reported by ErrorOccurred; the file that stood there is kept and
    // no temporary file remains.
    void writeFailureKeepsTheTarget()
    {
        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        const QString mp3Path = dir.filePath("out.mp3");
        QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100 * 5, tonesFor(2)));
        // An existing file stands at the output path, so the test can show it survives the
        // failure.
        QVERIFY(writeBytes(mp3Path, "the earlier file"));
        const QStringList before = entries(dir.path());

        // The process's current limit is saved so it can be restored after the test.
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Exceeding RLIMIT_FSIZE normally raises SIGXFSZ, which ends the process. Ignored, the
        // write instead fails with an error the encoder must report.
        const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // 20000 bytes is a quarter of what 5 s at 128 kbit/s produces (5 × 128000 / 8 = 80000
        // bytes). The input WAV was already written before the limit was set.
        limited.rlim_cur = 20000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);

        LameEncoder encoder;
        QCOMPARE(encoder.Open(wavPath, mp3Path), 0);
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        QSignalSpy failed(&encoder, &Encoder::ErrorOccurred);
        const QString raised = encodeError(encoder);
        // The test waits for the end while the limit is still in force, so the failure happens
        // under it.
        const bool ended = waitForEnd(encoder, progress, failed);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);

        QCOMPARE(raised, QString());
        QVERIFY(ended);
        // Exactly one failure is reported, not one per failed write.
        QCOMPARE(failed.size(), 1);
        const QString message = failed.first().first().toString();
        QVERIFY2(message.startsWith(QString("Writing the MP3 file \"%1\" failed: ").arg(mp3Path)), qPrintable(message));
        QCOMPARE(fileBytes(mp3Path), QByteArray("the earlier file"));
        // The listing matches the one taken before, so the temporary file was removed.
        QCOMPARE(entries(dir.path()), before);
    }

    // A WAV file that another program cuts short while it is encoded ends
    // before the length it had at the start: a failure, with the earlier MP3
    // file kept and nothing printed.
    void inputCutShortWhileRead_data()
    {
        QTest::addColumn<qint64>("keptBytes");
        // 44 header bytes plus 30 s of 16-bit stereo at 4 bytes per sample frame, which is half
        // the 60 s file.
        QTest::newRow("half the audio kept") << qint64(44 + 44100 * 30 * 4);
        QTest::newRow("only the header kept") << qint64(44);
    }

    void inputCutShortWhileRead()
    {
        QFETCH(qint64, keptBytes);
        // Any warning printed during this case fails it, which checks that the encoder reports the
        // cut only through ErrorOccurred.
        QTest::failOnWarning(QRegularExpression(".*"));
        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        const QString mp3Path = dir.filePath("out.mp3");
        // 60 s at 44.1 kHz is 2646000 sample frames, the figure the message must quote.
        QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100 * 60, tonesFor(2)));
        QVERIFY(writeBytes(mp3Path, "the earlier file"));

        LameEncoder encoder;
        QCOMPARE(encoder.Open(wavPath, mp3Path), 0);
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        QSignalSpy failed(&encoder, &Encoder::ErrorOccurred);
        encoder.Encode();
        // A minute of audio takes LAME far longer than this cut.
        QCOMPARE(::truncate(QFile::encodeName(wavPath).constData(), off_t(keptBytes)), 0);
        QVERIFY(waitForEnd(encoder, progress, failed));

        QCOMPARE(failed.size(), 1);
        const QString message = failed.first().first().toString();
        QVERIFY2(message.startsWith(QString("Reading the WAV file \"%1\" failed: it ended after ").arg(wavPath)),
                 qPrintable(message));
        // The message gives the length the file had when it was opened.
        QVERIFY2(message.contains("of its 2646000 sample frames"), qPrintable(message));
        QCOMPARE(fileBytes(mp3Path), QByteArray("the earlier file"));
        // The output is untouched and no temporary file remains.
        QCOMPARE(entries(dir.path()), (QStringList{"in.wav", "out.mp3"}));
    }

    // A finished encoding replaces the file that stood there, keeping its permissions.
    void successReplacesTheTarget()
    {
        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        const QString mp3Path = dir.filePath("out.mp3");
        QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100, tonesFor(2)));
        QVERIFY(writeBytes(mp3Path, "the earlier file"));
        // 0640 is not the usual creation mode, so keeping it shows the replacement took over the
        // old file's permissions.
        QCOMPARE(::chmod(QFile::encodeName(mp3Path).constData(), 0640), 0);

        LameEncoder encoder;
        QCOMPARE(encoder.Open(wavPath, mp3Path), 0);
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        QSignalSpy failed(&encoder, &Encoder::ErrorOccurred);
        encoder.Encode();
        QVERIFY(waitForEnd(encoder, progress, failed));
        QVERIFY(failed.isEmpty());
        // The replacement is a complete MP3 with as many frames as predicted.
        QCOMPARE(scanFrames(mp3Path).frames, long(encoder.GetFrameCount()));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(mp3Path).constData(), &status), 0);
        // The mask keeps the permission bits, including set-id and sticky, and drops the file
        // type.
        QCOMPARE(status.st_mode & 07777, mode_t(0640));
        QCOMPARE(entries(dir.path()), (QStringList{"in.wav", "out.mp3"}));
    }

    void destroyMidEncode_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("new target") << false;
        QTest::newRow("existing target") << true;
    }

    // Destroying the encoder mid-way stops the worker, removes the temporary
    // file and leaves the target as it was; no report follows.
    void destroyMidEncode()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        const QString mp3Path = dir.filePath("out.mp3");
        // Two minutes of audio keeps the worker busy long enough to destroy it mid-way.
        QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100 * 120, tonesFor(2)));
        if (targetExists)
            QVERIFY(writeBytes(mp3Path, "the earlier file"));
        const QStringList before = entries(dir.path());

        // A unique_ptr lets the test choose the exact moment of destruction.
        auto encoder = std::make_unique<LameEncoder>();
        QCOMPARE(encoder->Open(wavPath, mp3Path), 0);
        const qint32 total = encoder->GetFrameCount();
        qint32 lastReport = 0;
        // lastReport outlives the encoder, so the lambda never writes to a dead variable.
        connect(encoder.get(), &Encoder::EncodeProgress, this, [&](qint32 frames) { lastReport = frames; });
        encoder->Encode();
        // Once a report has come, the worker has certainly started writing.
        QTRY_VERIFY(lastReport > 0);
        // The encoding must still be running when it is destroyed.
        QVERIFY(lastReport < total);
        // While it runs, exactly one extra entry exists: the temporary file beside the target.
        QCOMPARE(entries(dir.path()).size(), before.size() + 1); // the temporary file
        // Destruction must stop the worker and clean up before it returns, since the checks follow
        // at once.
        encoder.reset();

        QCOMPARE(entries(dir.path()), before);
        // For a new target the expected bytes are empty, matching the listing that shows no
        // out.mp3.
        QCOMPARE(fileBytes(mp3Path), targetExists ? QByteArray("the earlier file") : QByteArray());
    }

    // A second Encode() while one runs cancels it and starts afresh: the first
    // output never appears, and only the second encoding reports.
    void encodeAgainRestarts()
    {
        QTemporaryDir dir;
        const QString longWav = dir.filePath("long.wav");
        const QString shortWav = dir.filePath("short.wav");
        QVERIFY(writeWav(longWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100 * 120, tonesFor(2)));
        // Two seconds of mono at 32 kHz is far shorter than the two minutes of the first input.
        QVERIFY(writeWav(shortWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 32000 * 2, tonesFor(1)));

        LameEncoder encoder;
        // The spies watch both encodings, and are cleared later to keep only what follows the
        // restart.
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        QSignalSpy failed(&encoder, &Encoder::ErrorOccurred);
        QCOMPARE(encoder.Open(longWav, dir.filePath("long.mp3")), 0);
        const qint32 longTotal = encoder.GetFrameCount();
        encoder.Encode();
        // The first encoding is known to be running before the second Open().
        QTRY_VERIFY(!progress.isEmpty());

        QCOMPARE(encoder.Open(shortWav, dir.filePath("short.mp3")), 0);
        // Until the new Encode(), the running encoding's count stands.
        QCOMPARE(encoder.GetFrameCount(), longTotal);
        encoder.Encode();
        // After the new Encode() the count switches to the short file's, about 56 frames against
        // about 4594.
        const qint32 shortTotal = encoder.GetFrameCount();
        QVERIFY(shortTotal < longTotal / 10);
        // Reports of the cancelled run are dropped. Any that still arrive later fail the bound in
        // the loop below.
        progress.clear();
        QVERIFY(waitForEnd(encoder, progress, failed));
        // The extra 50 ms gives late reports from the cancelled run time to arrive before the
        // checks.
        QTest::qWait(50);
        QVERIFY(failed.isEmpty());
        QVERIFY(!progress.isEmpty());
        for (const auto &report : progress)
            QVERIFY(report.at(0).toInt() <= shortTotal);
        QCOMPARE(progress.last().at(0).toInt(), shortTotal);
        // long.mp3 never appears and no temporary file is left, so the cancelled run wrote nothing
        // that stayed.
        QCOMPARE(entries(dir.path()), (QStringList{"long.wav", "short.mp3", "short.wav"}));
        QCOMPARE(scanFrames(dir.filePath("short.mp3")).frames, long(shortTotal));
    }

    void downmix_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<std::vector<int>>("map");

        // WAVEX carries an explicit channel mask giving each channel's position.
        QTest::newRow("extensible 5.1 with its channel mask")
            << int(SF_FORMAT_WAVEX | SF_FORMAT_PCM_16)
            << std::vector<int>{SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER,
                                SF_CHANNEL_MAP_LFE,        SF_CHANNEL_MAP_REAR_LEFT,   SF_CHANNEL_MAP_REAR_RIGHT};
        // A plain WAV has no mask, so the six channels are taken in the default order.
        QTest::newRow("plain WAV, six channels in the default order")
            << int(SF_FORMAT_WAV | SF_FORMAT_PCM_24) << std::vector<int>{};
    }

    // Six channels become stereo: front left to the left, front right to the right.
    void downmix()
    {
        QFETCH(int, format);
        QFETCH(std::vector<int>, map);

        QTemporaryDir dir;
        const QString wavPath = dir.filePath("in.wav");
        const QString mp3Path = dir.filePath("out.mp3");
        // Only the two front channels carry tones, both at 0.8, so whatever reaches each side
        // comes from its front channel.
        const std::vector<Tone> tones{{440, 0.8}, {1000, 0.8}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        // 48 kHz is an MPEG-1 rate and is kept.
        QVERIFY(writeWav(wavPath, format, 48000, 48000 * 3 / 2, tones, map));

        LameEncoder encoder;
        QCOMPARE(encoder.Open(wavPath, mp3Path), 0);
        QSignalSpy progress(&encoder, &Encoder::EncodeProgress);
        QSignalSpy failed(&encoder, &Encoder::ErrorOccurred);
        encoder.Encode();
        QVERIFY(waitForEnd(encoder, progress, failed));
        QVERIFY(failed.isEmpty());

        const FloatPcm decoded = decode(mp3Path);
        QVERIFY(decoded.ok);
        QCOMPARE(decoded.channels, 2);
        QCOMPARE(decoded.sampleRate, 48000L);
        // samples.size() / 4 is the middle sample frame of interleaved stereo. The window is 8192
        // samples around it.
        const size_t begin = decoded.samples.size() / 4 - 4096;
        const size_t end = begin + 8192;
        const std::vector<float> left = decoded.channel(0);
        const std::vector<float> right = decoded.channel(1);
        QCOMPARE(dominantFrequency(left, begin, end, 48000, 100, 4000, 10), 440.0);
        QCOMPARE(dominantFrequency(right, begin, end, 48000, 100, 4000, 10), 1000.0);
        // Left must hold less than a thousandth of the 440 Hz energy at 1000 Hz, so the right
        // front does not leak into it.
        QVERIFY(energyAt(left, begin, end, 48000, 1000) < energyAt(left, begin, end, 48000, 440) / 1000);
        // 5.1 mixes the front, half the centre and half the surround into each side,
        // scaled by 1 / (1 + 2 × 0.707) so that nothing clips.
        const double expected = 0.8 / std::sqrt(2.0) / (1 + std::sqrt(2.0));
        const double level = rms(left, begin, end) / expected;
        QVERIFY2(level > 0.89 && level < 1.12, qPrintable(QString::number(level)));
    }

    void snapping_data()
    {
        QTest::addColumn<int>("bitRate");
        QTest::addColumn<int>("snapped");
        QTest::newRow("legal 56") << 56000 << 56000;
        QTest::newRow("100 to 96") << 100000 << 96000;
        // 36 kbit/s lies exactly between 32 and 40, and the tie goes to the higher one.
        QTest::newRow("halfway 36 goes up") << 36000 << 40000;
        // Anything below 32 kbit/s, the lowest Layer III bitrate, goes up to 32.
        QTest::newRow("below the table") << 8000 << 32000;
        // Anything above 320 kbit/s, the highest Layer III bitrate, comes down to 320.
        QTest::newRow("above the table") << 500000 << 320000;
        QTest::newRow("window's 256") << 256000 << 256000;
    }

    void snapping()
    {
        QFETCH(int, bitRate);
        QFETCH(int, snapped);
        // nearestBitRate is called without any encoder object.
        QCOMPARE(LameEncoder::nearestBitRate(bitRate), snapped);
    }

    // The rate that is not chosen follows the file; a chosen rate changes the count.
    void rateNotChosenFollowsTheFile()
    {
        QTemporaryDir dir;
        const QString mp3Path = dir.filePath("out.mp3");
        struct Case {
            int fileRate;
            int expected;
        };
        for (const Case c : {Case{32000, 32000}, Case{44100, 44100}, Case{48000, 48000}, Case{22050, 44100},
                             Case{96000, 44100}, Case{11025, 44100}}) {
            const QString wavPath = dir.filePath(QString("in%1.wav").arg(c.fileRate));
            QVERIFY(writeWav(wavPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.fileRate, c.fileRate, tonesFor(1)));
            LameEncoder encoder;
            // The same output path serves every case, since Open() only checks it and nothing is
            // encoded.
            QCOMPARE(encoder.Open(wavPath, mp3Path), 0);
            QCOMPARE(encoder.outputSampleRate(), c.expected);
            // With no bitrate chosen the default is 128 kbit/s.
            QCOMPARE(encoder.outputBitRate(), 128000);
            const qint32 notChosen = encoder.GetFrameCount();
            // Setting the rate after Open() changes the prediction without opening again.
            encoder.setSampleRate(32000);
            QCOMPARE(encoder.outputSampleRate(), 32000);
            const qint32 at32 = encoder.GetFrameCount();
            // A 32 kHz file is unchanged by choosing 32 kHz. Every other file gets fewer output
            // samples, for example 44100 becomes 32000, and so fewer frames.
            QVERIFY(c.expected == 32000 ? at32 == notChosen : at32 < notChosen);
            encoder.setSampleRate(22050); // not an MPEG-1 rate: the nearest one
            QCOMPARE(encoder.outputSampleRate(), 32000);
        }
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, giving the event loop that delivers the encoder's
// queued signals without any GUI.
QTEST_GUILESS_MAIN(TestEncoder)
#include "tst_encoder.moc"
