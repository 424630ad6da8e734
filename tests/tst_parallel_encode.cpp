// One file encoded on several cores against the same file encoded on one:
// the joined stream must be one valid MP3 that decodes to exactly the input's
// length, with a header frame that describes it whole, and must sound the same.
#include "encoder/encodejob.h"
#include "encoder/lameframes.h"
#include "encoder/lameinstance.h"
#include "core/resampler.h"
#include "core/workpool.h"
#include "encoder/segmentedencode.h"
#include "encoder/wavreader.h"
#include "engine/mpg123decoder.h"
#include "support/testaudio.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

using namespace testaudio;

namespace {

// ThreadSanitizer's runtime cannot start another program from a process with
// threads (it fails a check of its own in fork): the mpg123 program is then left out.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

constexpr int kFrame = 1152;
constexpr int kGranule = 576;
// Frames: a short segment, so that the files stay small, and a multiple of the
// padding period of constant bitrates at 44.1 kHz (49), which segments round up to.
constexpr int kSegment = 49;
// Segments for noise: long enough that the stream's reservoir has long left
// the level a fresh encoder's starts from.
constexpr int kNoiseSegment = 300;

enum class Signal { Music, Silence, Clicks, Noise };

// Interleaved float audio: a melody over a chord with bursts of noise (so that
// the bit reservoir and the VBR choices keep moving), silence, or music with
// single-sample clicks on and around every segment start.
std::vector<float> makeSignal(Signal kind, int rate, int channels, qint64 frames, qint64 segmentSamples)
{
    std::vector<float> x(size_t(frames * channels), 0.0f);
    if (kind == Signal::Silence)
        return x;
    quint32 noise = 12345;
    if (kind == Signal::Noise) {
        // Pink noise (white noise through three one-pole filters), the same in
        // every channel but for 16-bit dither, as a mono recording kept as
        // stereo: at 128 kbit/s a fresh encoder's reservoir fills and then
        // stays fuller than the stream's (without the dither it does not).
        double b0 = 0, b1 = 0, b2 = 0;
        for (qint64 i = 0; i < frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double white = (double(noise >> 8) / double(1 << 24) - 0.5) * 2.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double dither = (double(noise >> 8) / double(1 << 24) - 0.5) / 32768.0;
                x[size_t(i * channels + c)] = float(0.063 * (b0 + b1 + b2 + white * 0.1848) + dither);
            }
        }
        return x;
    }
    constexpr double notes[] = {262, 330, 392, 523, 440, 349, 294, 247};
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double note = notes[qint64(t * 4) % 8];
        const double burst = (qint64(t / 0.37) % 3 == 0) ? 0.12 : 0.01;
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double n = (double(noise >> 8) / double(1 << 24) - 0.5) * 2.0;
            const double v = 0.25 * std::sin(2 * std::numbers::pi * note * (1 + 0.003 * c) * t)
                    * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.7 * t))
                + 0.15 * std::sin(2 * std::numbers::pi * 110 * (c + 1) * t) + burst * n;
            x[size_t(i * channels + c)] = float(v);
        }
    }
    if (kind == Signal::Clicks) {
        for (qint64 s = segmentSamples; s < frames; s += segmentSamples) {
            for (const qint64 at : {s - 1, s, s + 5 * kFrame + 300}) {
                for (int c = 0; c < channels && at < frames; ++c)
                    x[size_t(at * channels + c)] = c == 0 ? 0.95f : -0.95f;
            }
        }
    }
    return x;
}

bool writeFloatWav(const QString &path, int rate, int channels, const std::vector<float> &samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

// The input as LAME gets it: at the output rate, through the encoder's resampler.
std::vector<float> atOutputRate(const std::vector<float> &x, int rate, int outputRate, int channels)
{
    if (rate == outputRate)
        return x;
    QString reason;
    auto resampler = Resampler::create(rate, outputRate, channels, &reason);
    std::vector<float> out;
    std::vector<float> block(size_t(8192 * channels));
    const qint64 frames = qint64(x.size()) / channels;
    for (qint64 taken = 0; taken < frames;) {
        qint64 consumed = 0;
        const qint64 made = resampler->process(x.data() + taken * channels, frames - taken, &consumed, block.data(),
                                               8192);
        out.insert(out.end(), block.begin(), block.begin() + made * channels);
        taken += consumed;
    }
    while (const qint64 made = resampler->drain(block.data(), 8192))
        out.insert(out.end(), block.begin(), block.begin() + made * channels);
    return out;
}

struct Encoded {
    bool ok = false;
    QString failure;
    EncodeJob::SegmentStats stats;
    qint32 framesDone = 0;
    qint32 expected = 0;
    bool progressForward = true;
};

// Runs an EncodeJob to its end, watching its progress.
Encoded encode(const QString &wav, const QString &mp3, EncodePlan plan)
{
    Encoded result;
    QString reason;
    auto reader = WavReader::open(wav, &reason);
    if (!reader) {
        result.failure = reason;
        return result;
    }
    const qint64 samples = reader->sampleRate() == plan.outputRate
        ? reader->frames()
        : Resampler::outputFrames(reader->frames(), reader->sampleRate(), plan.outputRate);
    const bool header = LameFrames::headerFrameFits(plan.vbrQuality >= 0 ? LameFrames::kVbrHeaderKbps : plan.kbps,
                                                    plan.outputRate, plan.mono ? 1 : reader->channels());
    plan.wavPath = wav;
    plan.mp3Path = mp3;
    plan.expectedFrames = qint32(LameFrames::audioFrames(samples, EncodeJob::kBlockFrames) + (header ? 1 : 0));
    result.expected = plan.expectedFrames;
    auto job = EncodeJob::start(std::move(reader), plan, {}, &reason);
    if (!job) {
        result.failure = reason;
        return result;
    }
    qint32 last = 0;
    while (!job->isFinished()) {
        const qint32 done = qint32(job->progress().done);
        result.progressForward = result.progressForward && done >= last;
        last = done;
        QThread::msleep(2);
    }
    result.ok = job->result().succeeded();
    result.failure = job->result().message;
    result.stats = job->segmentStats();
    result.framesDone = qint32(job->progress().done);
    result.progressForward = result.progressForward && result.framesDone >= last;
    return result;
}

quint16 crc16(const unsigned char *data, qint64 bytes)
{
    quint16 crc = 0;
    for (qint64 i = 0; i < bytes; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

quint32 bigEndian(const unsigned char *p, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The frames of a file: the header frame first, then the audio frames; and
// whether every audio frame's main data starts after the previous frame's
// ends and within the audio frames (the bit reservoir is sound).
struct Stream {
    QByteArray bytes;
    int headerBytes = 0;
    int xing = 0; // offset of "Info"/"Xing" in the header frame
    qint64 audioFrames = 0;
    bool framesValid = true;
    bool reservoirSound = true;
    QString problem;
};

Stream readStream(const QString &path)
{
    Stream s;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return s;
    s.bytes = file.readAll();
    const auto *d = reinterpret_cast<const unsigned char *>(s.bytes.constData());
    const qint64 size = s.bytes.size();
    static constexpr int kbpsTable[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int rates[] = {44100, 48000, 32000, 0};
    qint64 dataEnd = 0;   // in main-data bytes counted from the first audio frame
    qint64 roomSoFar = 0; // main-data room of the audio frames before this one
    for (qint64 at = 0, index = 0; at < size; ++index) {
        if (size - at < 4 || d[at] != 0xFF || (d[at + 1] & 0xFE) != 0xFA || kbpsTable[d[at + 2] >> 4] == 0
            || rates[(d[at + 2] >> 2) & 3] == 0) {
            s.framesValid = false;
            s.problem = QStringLiteral("no frame at byte %1").arg(at);
            return s;
        }
        const int bytes = 144000 * kbpsTable[d[at + 2] >> 4] / rates[(d[at + 2] >> 2) & 3] + ((d[at + 2] >> 1) & 1);
        const bool mono = (d[at + 3] >> 6) == 3;
        const int side = mono ? 17 : 32;
        if (index == 0) {
            s.headerBytes = bytes;
            s.xing = 4 + side;
            at += bytes;
            continue;
        }
        ++s.audioFrames;
        const unsigned char *si = d + at + 4;
        const auto bits = [si](int from, int count) {
            quint32 v = 0;
            for (int i = 0; i < count; ++i)
                v = (v << 1) | ((si[(from + i) / 8] >> (7 - (from + i) % 8)) & 1);
            return v;
        };
        const int mdb = int(bits(0, 9));
        const int channels = mono ? 1 : 2;
        int position = 9 + (mono ? 5 : 3) + 4 * channels;
        qint64 dataBits = 0;
        for (int gr = 0; gr < 2; ++gr) {
            for (int ch = 0; ch < channels; ++ch) {
                dataBits += bits(position, 12);
                position += 59;
            }
        }
        const qint64 start = roomSoFar - mdb;
        if (start < dataEnd || start < 0) {
            s.reservoirSound = false;
            s.problem = QStringLiteral("frame %1: main data begins %2 bytes back, only %3 free")
                            .arg(index)
                            .arg(mdb)
                            .arg(roomSoFar - dataEnd);
        }
        dataEnd = start + (dataBits + 7) / 8;
        roomSoFar += bytes - 4 - side;
        if (dataEnd > roomSoFar) {
            s.reservoirSound = false;
            s.problem = QStringLiteral("frame %1: main data runs past the frame").arg(index);
        }
        at += bytes;
    }
    return s;
}

// Granule by granule (576 samples, all channels), the error energy of `decoded`
// against `reference` in dB.
std::vector<double> granuleErrors(const std::vector<float> &decoded, const std::vector<float> &reference, int channels)
{
    std::vector<double> errors;
    const size_t step = size_t(kGranule * channels);
    for (size_t at = 0; at + step <= std::min(decoded.size(), reference.size()); at += step) {
        double sum = 0;
        for (size_t i = at; i < at + step; ++i) {
            const double e = double(decoded[i]) - double(reference[i]);
            sum += e * e;
        }
        errors.push_back(10 * std::log10(sum / double(step) + 1e-20));
    }
    return errors;
}

double snr(const std::vector<float> &decoded, const std::vector<float> &reference)
{
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < std::min(decoded.size(), reference.size()); ++i) {
        signal += double(reference[i]) * reference[i];
        const double e = double(decoded[i]) - double(reference[i]);
        noise += e * e;
    }
    return 10 * std::log10((signal + 1e-20) / (noise + 1e-20));
}

double percentile(std::vector<double> values, double part)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0
                          : values[size_t(std::min<double>(double(values.size() - 1), part * double(values.size())))];
}

// Our own decoder to the end: the samples it hands out, or -1 when a frame fails.
qint64 decodeWithOurs(const QString &path, QString *failure)
{
    auto decoder = Mpg123Decoder::open(path, failure);
    if (!decoder)
        return -1;
    std::vector<int16_t> block(size_t(4096 * decoder->channels()));
    qint64 total = 0;
    for (;;) {
        Mpg123Decoder::ReadStatus status{};
        total += decoder->read(block.data(), 4096, &status);
        if (status == Mpg123Decoder::ReadStatus::Failed) {
            *failure = decoder->failure();
            return -1;
        }
        if (status == Mpg123Decoder::ReadStatus::End)
            break;
    }
    if (decoder->skippedBytes() != 0) {
        *failure = QStringLiteral("%1 bytes skipped").arg(decoder->skippedBytes());
        return -1;
    }
    return total;
}

// The frames LAME makes of `pcm` at a constant bitrate, without a header frame.
SegmentedEncode::Stretch encodeFrames(const std::vector<float> &pcm, int rate, int channels, int kbps)
{
    SegmentedEncode::Stretch stretch;
    EncodePlan plan;
    plan.outputRate = rate;
    plan.kbps = kbps;
    const LamePtr lame = makeLame(channels, plan, false);
    if (!lame)
        return stretch;
    const qint64 frames = qint64(pcm.size()) / channels;
    std::vector<unsigned char> mp3(size_t(frames * 2 + 7200));
    int bytes = encodeInterleaved(lame.get(), channels, pcm.data(), int(frames), mp3.data(), int(mp3.size()));
    if (bytes < 0)
        return stretch;
    const int flushed = lame_encode_flush(lame.get(), mp3.data() + bytes, int(mp3.size()) - bytes);
    if (flushed < 0)
        return stretch;
    stretch.bytes.assign(mp3.begin(), mp3.begin() + bytes + flushed);
    for (qint64 at = 0; at < qint64(stretch.bytes.size());) {
        const LameFrames::FrameInfo frame = LameFrames::readFrame(stretch.bytes.data() + at,
                                                                  qint64(stretch.bytes.size()) - at);
        if (frame.bytes == 0)
            return {};
        stretch.offsets.push_back(at);
        stretch.frames.push_back(frame);
        at += frame.bytes;
    }
    stretch.offsets.push_back(qint64(stretch.bytes.size()));
    return stretch;
}

bool writeBytes(const QString &path, const std::vector<unsigned char> &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}
} // namespace

class TestParallelEncode : public QObject {
    Q_OBJECT

private slots:
    void matchesOneCore_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("outputRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("vbr");
        QTest::addColumn<bool>("mono");
        QTest::addColumn<int>("signal");
        QTest::addColumn<qint64>("length"); // samples at the input rate, from segments at the output rate
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("plain"); // joins without the silent starts and the bridges

        const qint64 seg44 = qint64(kSegment) * kFrame;
        const int music = int(Signal::Music);
        QTest::newRow("cbr 4 segments") << 44100 << 44100 << 2 << 128 << -1 << false << music << 4 * seg44 << 2
                                        << false;
        QTest::newRow("cbr 4 segments - 1")
            << 44100 << 44100 << 2 << 128 << -1 << false << music << 4 * seg44 - 1 << 2 << false;
        QTest::newRow("cbr 4 segments + 1")
            << 44100 << 44100 << 2 << 128 << -1 << false << music << 4 * seg44 + 1 << 3 << false;
        QTest::newRow("cbr 4 segments - frame")
            << 44100 << 44100 << 2 << 128 << -1 << false << music << 4 * seg44 - kFrame << 2 << false;
        QTest::newRow("cbr 4 segments + frame")
            << 44100 << 44100 << 2 << 128 << -1 << false << music << 4 * seg44 + kFrame << 4 << false;
        QTest::newRow("cbr 2 segments, the fewest")
            << 44100 << 44100 << 2 << 128 << -1 << false << music << 2 * seg44 << 2 << false;
        QTest::newRow("cbr 320 48 kHz") << 48000 << 48000 << 2 << 320 << -1 << false << music << 5 * seg44 + 77 << 2
                                        << false;
        QTest::newRow("cbr 96 32 kHz") << 32000 << 32000 << 2 << 96 << -1 << false << music << 5 * seg44 + 500 << 3
                                       << false;
        // The edges of the bitrates with a header frame: no frame padded at
        // 48 kHz, and the lowest and the highest.
        QTest::newRow("cbr 128 48 kHz") << 48000 << 48000 << 2 << 128 << -1 << false << music << 6 * seg44 << 2
                                        << false;
        QTest::newRow("cbr 64 48 kHz") << 48000 << 48000 << 2 << 64 << -1 << false << music << 5 * seg44 << 2 << false;
        QTest::newRow("cbr 320 44.1 kHz")
            << 44100 << 44100 << 2 << 320 << -1 << false << music << 5 * seg44 << 2 << false;
        QTest::newRow("mono cbr 40 32 kHz")
            << 32000 << 32000 << 1 << 40 << -1 << false << music << 5 * seg44 << 2 << false;
        // Many joins at a low bitrate, where moving main data once could not
        // catch up (the next segment's reservoir drained below the bytes to
        // catch up).
        QTest::newRow("cbr 64, twelve segments")
            << 44100 << 44100 << 2 << 64 << -1 << false << music << 12 * seg44 << 2 << false;
        QTest::newRow("vbr 2") << 44100 << 44100 << 2 << 0 << 2 << false << music << 6 * seg44 + 1000 << 2 << false;
        QTest::newRow("vbr 0 48 kHz") << 48000 << 48000 << 2 << 0 << 0 << false << music << 5 * seg44 - 1 << 3 << false;
        QTest::newRow("vbr 5 32 kHz") << 32000 << 32000 << 2 << 0 << 5 << false << music << 5 * seg44 + 1 << 2 << false;
        QTest::newRow("mono input vbr 4") << 44100 << 44100 << 1 << 0 << 4 << false << music << 5 * seg44 << 2 << false;
        QTest::newRow("mono input cbr 64")
            << 44100 << 44100 << 1 << 64 << -1 << false << music << 5 * seg44 << 2 << false;
        QTest::newRow("stereo to mono cbr")
            << 44100 << 44100 << 2 << 128 << -1 << true << music << 4 * seg44 + 3 << 2 << false;
        QTest::newRow("resampled 22050 to 44100")
            << 22050 << 44100 << 2 << 128 << -1 << false << music << 2 * seg44 + 321 << 2 << false;
        QTest::newRow("resampled 96000 to 48000 vbr")
            << 96000 << 48000 << 2 << 0 << 3 << false << music << 9 * seg44 + 7 << 2 << false;
        QTest::newRow("silence cbr") << 44100 << 44100 << 2 << 128 << -1 << false << int(Signal::Silence)
                                     << 4 * seg44 + 11 << 2 << false;
        QTest::newRow("silence vbr") << 44100 << 44100 << 2 << 0 << 2 << false << int(Signal::Silence) << 4 * seg44 << 2
                                     << false;
        // Where a fresh encoder's reservoir ends up fuller than the stream's
        // (the segments are kNoiseSegment frames long).
        const qint64 noiseSegment = qint64(kNoiseSegment) * kFrame;
        const int noise = int(Signal::Noise);
        QTest::newRow("noise cbr 128") << 44100 << 44100 << 2 << 128 << -1 << false << noise << 4 * noiseSegment << 2
                                       << false;
        QTest::newRow("noise cbr 64 32 kHz")
            << 32000 << 32000 << 2 << 64 << -1 << false << noise << 3 * noiseSegment << 2 << false;
        QTest::newRow("noise cbr 192 48 kHz")
            << 48000 << 48000 << 2 << 192 << -1 << false << noise << 3 * noiseSegment << 2 << false;
        // Without them, noise reaches the last resorts: segments encoded again
        // with a longer lead-in, and with the segment before.
        QTest::newRow("noise cbr 128, the last resorts")
            << 44100 << 44100 << 2 << 128 << -1 << false << noise << 4 * noiseSegment << 2 << true;
        QTest::newRow("noise vbr 2") << 44100 << 44100 << 2 << 0 << 2 << false << noise << 3 * noiseSegment << 2
                                     << false;
        QTest::newRow("clicks at the joins cbr")
            << 44100 << 44100 << 2 << 128 << -1 << false << int(Signal::Clicks) << 5 * seg44 << 2 << false;
        QTest::newRow("clicks at the joins vbr")
            << 44100 << 44100 << 2 << 0 << 2 << false << int(Signal::Clicks) << 5 * seg44 << 2 << false;
    }

    // Decoded lengths exact, every frame sound, the header frame complete,
    // size, SNR and the error at the joins as the one-core encoding's.
    void matchesOneCore()
    {
        QFETCH(int, rate);
        QFETCH(int, outputRate);
        QFETCH(int, channels);
        QFETCH(int, kbps);
        QFETCH(int, vbr);
        QFETCH(bool, mono);
        QFETCH(int, signal);
        QFETCH(qint64, length);
        QFETCH(int, threads);
        QFETCH(bool, plain);

        QTemporaryDir dir;
        const QString wav = dir.filePath("in.wav");
        const int segment = Signal(signal) == Signal::Noise ? kNoiseSegment : kSegment;
        const std::vector<float> input = makeSignal(Signal(signal), rate, channels, length, qint64(segment) * kFrame);
        QVERIFY(writeFloatWav(wav, rate, channels, input));

        EncodePlan plan;
        plan.outputRate = outputRate;
        plan.kbps = kbps;
        plan.vbrQuality = vbr;
        plan.mono = mono;
        plan.segmentFrames = segment;
        plan.plainJoins = plain;
        plan.threads = 1;
        const Encoded one = encode(wav, dir.filePath("one.mp3"), plan);
        QVERIFY2(one.ok, qPrintable(one.failure));
        plan.threads = threads;
        const Encoded many = encode(wav, dir.filePath("many.mp3"), plan);
        QVERIFY2(many.ok, qPrintable(many.failure));

        // It was encoded in segments, and counted its frames as predicted, forward only.
        const qint64 samples = rate == outputRate ? length : Resampler::outputFrames(length, rate, outputRate);
        const qint64 segments = samples / (qint64(segment) * kFrame);
        QCOMPARE(one.stats.joins + one.stats.retries, 0);
        QCOMPARE(qint64(many.stats.joins + many.stats.retries), segments - 1);
        // Joined without encoding a segment again with the one before it, or
        // (plain) through every last resort.
        if (plain) {
            QVERIFY(many.stats.reseeded > 0);
            QVERIFY(many.stats.retries > 0);
        } else {
            QCOMPARE(many.stats.retries, 0);
            if (vbr < 0)
                QCOMPARE(many.stats.reseeded, 0);
        }
        QCOMPARE(many.framesDone, many.expected);
        QCOMPARE(one.framesDone, one.expected);
        QVERIFY(many.progressForward);

        // One valid stream: every frame, and every frame's main data in place.
        const Stream a = readStream(dir.filePath("one.mp3"));
        const Stream b = readStream(dir.filePath("many.mp3"));
        QVERIFY2(a.framesValid && a.reservoirSound, qPrintable(a.problem));
        QVERIFY2(b.framesValid, qPrintable(b.problem));
        QVERIFY2(b.reservoirSound, qPrintable(b.problem));
        QCOMPARE(b.audioFrames, a.audioFrames);

        // The header frame: counts, seek table, delay and padding, CRCs.
        const auto *ha = reinterpret_cast<const unsigned char *>(a.bytes.constData());
        const auto *hb = reinterpret_cast<const unsigned char *>(b.bytes.constData());
        QCOMPARE(b.headerBytes, a.headerBytes);
        QCOMPARE(b.xing, a.xing);
        const unsigned char *xa = ha + a.xing;
        const unsigned char *xb = hb + b.xing;
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(hb), 4), QByteArray(reinterpret_cast<const char *>(ha), 4));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(xb), 8), QByteArray(reinterpret_cast<const char *>(xa), 8));
        QCOMPARE(qint64(bigEndian(xb + 8, 4)), b.audioFrames);
        QCOMPARE(qint64(bigEndian(xb + 12, 4)), qint64(b.bytes.size()));
        for (int i = 1; i < 100; ++i)
            QVERIFY(xb[16 + i] >= xb[16 + i - 1]);
        if (vbr < 0) // constant bitrate: the seek table is the one-core one
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(xb + 16), 100),
                     QByteArray(reinterpret_cast<const char *>(xa + 16), 100));
        const unsigned char *la = xa + 120;
        const unsigned char *lb = xb + 120;
        // Everything LAME says of its settings, the delay and the padding as one core has them.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(lb - 4), 4 + 28),
                 QByteArray(reinterpret_cast<const char *>(la - 4), 4 + 28));
        QCOMPARE(qint64(bigEndian(lb + 28, 4)), qint64(b.bytes.size()));
        QCOMPARE(bigEndian(lb + 32, 2), quint32(crc16(hb + b.headerBytes, b.bytes.size() - b.headerBytes)));
        QCOMPARE(bigEndian(lb + 34, 2), quint32(crc16(hb, b.xing + 120 + 34)));

        // Decoded lengths: ours, libmpg123's, and the mpg123 program's.
        QString failure;
        QCOMPARE(decodeWithOurs(dir.filePath("many.mp3"), &failure), samples);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const FloatPcm da = decode(dir.filePath("one.mp3"));
        const FloatPcm db = decode(dir.filePath("many.mp3"));
        QVERIFY(da.ok && db.ok);
        QCOMPARE(db.length, samples);
        QCOMPARE(da.length, samples);
        const QString mpg123 = QStandardPaths::findExecutable("mpg123");
        if (!mpg123.isEmpty() && !kThreadSanitizer) {
            QProcess process;
            process.start(mpg123, {"-w", dir.filePath("mpg123.wav"), dir.filePath("many.mp3")});
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitCode(), 0);
            const QString said = QString::fromLocal8Bit(process.readAllStandardError());
            QVERIFY2(!said.contains("rewind", Qt::CaseInsensitive) && !said.contains("error", Qt::CaseInsensitive),
                     qPrintable(said));
            QCOMPARE(inspectWav(dir.filePath("mpg123.wav")).frames, samples);
        }

        // Size.
        const double sizeRatio = double(b.bytes.size()) / double(a.bytes.size());
        QVERIFY2(std::abs(sizeRatio - 1) <= (vbr < 0 ? 0.005 : 0.01), qPrintable(QString::number(sizeRatio)));

        // Sound: SNR against the input, the worst granules, and the joins.
        const int outChannels = mono ? 1 : channels;
        std::vector<float> reference = atOutputRate(input, rate, outputRate, channels);
        if (mono && channels == 2) {
            std::vector<float> mixed(reference.size() / 2);
            for (size_t i = 0; i < mixed.size(); ++i)
                mixed[i] = 0.5f * (reference[2 * i] + reference[2 * i + 1]);
            reference = std::move(mixed);
        }
        QCOMPARE(qint64(reference.size()), samples * outChannels);
        if (Signal(signal) == Signal::Silence) {
            QVERIFY(std::all_of(db.samples.begin(), db.samples.end(), [](float v) { return v == 0.0f; }));
            return;
        }
        const double snrOne = snr(da.samples, reference);
        const double snrMany = snr(db.samples, reference);
        QVERIFY2(snrMany >= snrOne - (vbr < 0 ? 0.05 : 0.1),
                 qPrintable(QStringLiteral("%1 dB against %2 dB on one core").arg(snrMany).arg(snrOne)));
        const std::vector<double> errorsOne = granuleErrors(da.samples, reference, outChannels);
        const std::vector<double> errorsMany = granuleErrors(db.samples, reference, outChannels);
        const double worstOne = *std::max_element(errorsOne.begin(), errorsOne.end());
        QVERIFY(std::abs(percentile(errorsMany, 0.999) - percentile(errorsOne, 0.999)) <= 1.0);
        // The granules around every join: from a frame before a segment's
        // start to a frame past the end of a bridge, where the join is made.
        for (qint64 k = 1; k < segments; ++k) {
            const qint64 from = std::max<qint64>(0, (k * segment - 1) * 2 - 1);
            const qint64 to = std::min<qint64>(qint64(errorsMany.size()),
                                               (k * segment + SegmentedEncode::kBridgeFrames + 1) * 2 + 1);
            for (qint64 g = from; g < to; ++g)
                QVERIFY2(errorsMany[size_t(g)] <= worstOne + 3.0,
                         qPrintable(QStringLiteral("granule %1: %2 dB, the one-core worst %3 dB")
                                        .arg(g)
                                        .arg(errorsMany[size_t(g)])
                                        .arg(worstOne)));
        }
    }

    // Moving main data across a join: a stream of frames of one encoding up to
    // frame j and of another from j on, where j's main data must begin fewer
    // bytes back than the encoding had it, decodes exactly as the encoding
    // itself. Both sides are the same encoding here, so the room before j is
    // known: `surplus` bytes of it are taken away.
    void movedMainDataDecodesAlike_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("surplus");
        QTest::addColumn<bool>("fits"); // whether the moved main data catches up in the stretch

        QTest::newRow("44.1 kHz 128, one byte") << 44100 << 2 << 128 << 1 << true;
        QTest::newRow("44.1 kHz 128, a few bytes") << 44100 << 2 << 128 << 6 << true;
        QTest::newRow("44.1 kHz 128, more than the padding catches up") << 44100 << 2 << 128 << 60 << false;
        QTest::newRow("48 kHz 128, no frame padded") << 48000 << 2 << 128 << 40 << true;
        QTest::newRow("44.1 kHz 320") << 44100 << 2 << 320 << 4 << true;
        QTest::newRow("32 kHz 48 mono") << 32000 << 1 << 48 << 12 << true;
    }

    void movedMainDataDecodesAlike()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, kbps);
        QFETCH(int, surplus);
        QFETCH(bool, fits);

        const qint64 length = 400 * qint64(kFrame);
        const SegmentedEncode::Stretch own = encodeFrames(makeSignal(Signal::Music, rate, channels, length, length),
                                                          rate, channels, kbps);
        QVERIFY(!own.frames.empty());
        // The first frame from 30 on whose reservoir holds the surplus.
        qint64 j = 30;
        while (j < qint64(own.frames.size()) && own.frames[size_t(j)].mainDataBegin < surplus + 1)
            ++j;
        QVERIFY(j < qint64(own.frames.size()) - 100);
        const int room = own.frames[size_t(j)].mainDataBegin - surplus;
        // The last `room` bytes of main-data room before frame j.
        std::vector<qint64> target;
        for (qint64 f = j - 1; f >= 0 && qint64(target.size()) < room; --f) {
            for (qint64 at = own.offsets[size_t(f) + 1] - 1;
                 at >= own.offsets[size_t(f)] + own.frames[size_t(f)].mainDataStart && qint64(target.size()) < room;
                 --at)
                target.push_back(at);
        }
        std::reverse(target.begin(), target.end());

        const std::optional<SegmentedEncode::Shift> shift = SegmentedEncode::shiftFor(own, j, room,
                                                                                      qint64(own.frames.size()));
        if (!fits) {
            QVERIFY(!shift);
            return;
        }
        QVERIFY(shift);
        QCOMPARE(shift->first, j);
        QCOMPARE(shift->begins.front(), room);
        QVERIFY(shift->end() < qint64(own.frames.size()));
        QVERIFY(shift->end() - j > 1);
        // Back in place before `limit` or no layout.
        QVERIFY(SegmentedEncode::shiftFor(own, j, room, shift->end()));
        QVERIFY(!SegmentedEncode::shiftFor(own, j, room, shift->end() - 1));
        SegmentedEncode::Stretch previous = own;
        SegmentedEncode::Stretch following = own;
        SegmentedEncode::shiftMainData(previous, target, following, *shift);
        const qint64 padded = std::count(shift->padded.begin(), shift->padded.end(), true);
        QCOMPARE(qint64(following.bytes.size()), qint64(own.bytes.size()) + padded);
        QCOMPARE(following.offsets.back(), qint64(following.bytes.size()));
        // Past the moved frames the encoding's own bytes.
        QVERIFY(std::equal(following.bytes.begin() + following.offsets[size_t(shift->end())], following.bytes.end(),
                           own.bytes.begin() + own.offsets[size_t(shift->end())], own.bytes.end()));

        // The joined stream, after a copy of the first frame that readStream() takes for the header frame.
        std::vector<unsigned char> joined(own.bytes.begin(), own.bytes.begin() + own.offsets[1]);
        const std::vector<unsigned char> reference = [&] {
            std::vector<unsigned char> bytes = joined;
            bytes.insert(bytes.end(), own.bytes.begin(), own.bytes.end());
            return bytes;
        }();
        joined.insert(joined.end(), previous.bytes.begin(), previous.bytes.begin() + previous.offsets[size_t(j)]);
        joined.insert(joined.end(), following.bytes.begin() + following.offsets[size_t(j)], following.bytes.end());
        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.filePath("own.mp3"), reference));
        QVERIFY(writeBytes(dir.filePath("joined.mp3"), joined));
        const Stream stream = readStream(dir.filePath("joined.mp3"));
        QVERIFY2(stream.framesValid && stream.reservoirSound, qPrintable(stream.problem));
        QCOMPARE(stream.audioFrames, qint64(own.frames.size()));
        for (qint64 f = 0; f < qint64(following.frames.size()); ++f) {
            const LameFrames::FrameInfo frame = LameFrames::readFrame(
                following.bytes.data() + following.offsets[size_t(f)], following.frames[size_t(f)].bytes);
            QCOMPARE(frame.bytes, following.frames[size_t(f)].bytes);
            QCOMPARE(frame.mainDataBegin, following.frames[size_t(f)].mainDataBegin);
        }

        const FloatPcm a = decode(dir.filePath("own.mp3"));
        const FloatPcm b = decode(dir.filePath("joined.mp3"));
        QVERIFY(a.ok && b.ok);
        QCOMPARE(b.samples.size(), a.samples.size());
        QVERIFY(b.samples == a.samples);
        QString failure;
        QVERIFY2(decodeWithOurs(dir.filePath("joined.mp3"), &failure) > 0, qPrintable(failure));
    }

    // The padding byte given to frames before a join: the room before it grows
    // by as many bytes and the frames decode exactly as before. Over a whole
    // stretch, so that every frame's header is rewritten.
    void paddedFramesDecodeAlike_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("wanted");

        QTest::newRow("44.1 kHz 128, a few frames") << 44100 << 128 << 5;
        // Every frame could take it: main_data_begin's 511 bytes end it.
        QTest::newRow("48 kHz 64, up to the longest reach back") << 48000 << 64 << 200;
    }

    void paddedFramesDecodeAlike()
    {
        QFETCH(int, rate);
        QFETCH(int, kbps);
        QFETCH(int, wanted);

        const qint64 length = 300 * qint64(kFrame);
        const SegmentedEncode::Stretch own = encodeFrames(makeSignal(Signal::Music, rate, 2, length, length), rate, 2,
                                                          kbps);
        QVERIFY(!own.frames.empty());
        const qint64 end = qint64(own.frames.size());
        const std::vector<qint64> pads = SegmentedEncode::paddable(own, 0, end, wanted);
        QVERIFY(!pads.empty() && int(pads.size()) <= wanted);
        QVERIFY(std::is_sorted(pads.rbegin(), pads.rend()));
        SegmentedEncode::Stretch padded = own;
        SegmentedEncode::padFrames(padded, pads, end);
        QCOMPARE(qint64(padded.bytes.size()), qint64(own.bytes.size()) + qint64(pads.size()));
        int reach = 0;
        for (const LameFrames::FrameInfo &frame : padded.frames)
            reach = std::max(reach, frame.mainDataBegin);
        QVERIFY(reach <= 511);
        if (int(pads.size()) < wanted)
            QCOMPARE(reach, 511);
        for (qint64 f = 0; f < end; ++f) {
            const unsigned char *header = padded.bytes.data() + padded.offsets[size_t(f)];
            const LameFrames::FrameInfo frame = LameFrames::readFrame(header, padded.frames[size_t(f)].bytes);
            QCOMPARE(frame.bytes, padded.frames[size_t(f)].bytes);
            QCOMPARE(frame.mainDataBegin, padded.frames[size_t(f)].mainDataBegin);
            const bool extra = std::find(pads.begin(), pads.end(), f) != pads.end();
            QCOMPARE(frame.bytes, own.frames[size_t(f)].bytes + (extra ? 1 : 0));
        }

        QTemporaryDir dir;
        std::vector<unsigned char> reference(own.bytes.begin(), own.bytes.begin() + own.offsets[1]);
        std::vector<unsigned char> joined = reference;
        reference.insert(reference.end(), own.bytes.begin(), own.bytes.end());
        joined.insert(joined.end(), padded.bytes.begin(), padded.bytes.end());
        QVERIFY(writeBytes(dir.filePath("own.mp3"), reference));
        QVERIFY(writeBytes(dir.filePath("padded.mp3"), joined));
        const Stream stream = readStream(dir.filePath("padded.mp3"));
        QVERIFY2(stream.framesValid && stream.reservoirSound, qPrintable(stream.problem));
        const FloatPcm a = decode(dir.filePath("own.mp3"));
        const FloatPcm b = decode(dir.filePath("padded.mp3"));
        QVERIFY(a.ok && b.ok);
        QVERIFY(!a.samples.empty());
        QVERIFY(b.samples == a.samples);
    }

    // Below two segments, and into a file whose header frame cannot be
    // filled in, the file is encoded on one core: byte for byte the same.
    void shortFilesTakeOneCore()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath("in.wav");
        const qint64 length = 2 * qint64(kSegment) * kFrame - 1;
        QVERIFY(writeFloatWav(wav, 44100, 2, makeSignal(Signal::Music, 44100, 2, length, kSegment * kFrame)));
        EncodePlan plan;
        plan.outputRate = 44100;
        plan.kbps = 128;
        plan.segmentFrames = kSegment;
        plan.threads = 1;
        const Encoded one = encode(wav, dir.filePath("one.mp3"), plan);
        plan.threads = 4;
        const Encoded many = encode(wav, dir.filePath("many.mp3"), plan);
        QVERIFY(one.ok && many.ok);
        QCOMPARE(many.stats.joins + many.stats.retries, 0);
        QCOMPARE(readStream(dir.filePath("many.mp3")).bytes, readStream(dir.filePath("one.mp3")).bytes);
    }

    // Left open, the encoders of a file are the job's share of the cores as
    // it runs: with as many other jobs running as there are cores, it is
    // encoded on one core, byte for byte as asked for one; alone on a machine
    // of several cores, in segments.
    void threadsFollowTheShare()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath("in.wav");
        QVERIFY(writeFloatWav(wav, 44100, 2, makeSignal(Signal::Music, 44100, 2, 3 * qint64(kSegment) * kFrame, 0)));
        EncodePlan plan;
        plan.outputRate = 44100;
        plan.vbrQuality = 4;
        plan.segmentFrames = kSegment;
        plan.threads = 1;
        const Encoded one = encode(wav, dir.filePath("one.mp3"), plan);
        plan.threads = 0;
        Encoded shared;
        {
            std::vector<std::unique_ptr<WorkPool::JobSlot>> others;
            for (int i = 1; i < WorkPool::cores(); ++i)
                others.push_back(std::make_unique<WorkPool::JobSlot>(WorkPool::shared()));
            shared = encode(wav, dir.filePath("shared.mp3"), plan);
        }
        QVERIFY2(one.ok && shared.ok, qPrintable(one.failure + shared.failure));
        QCOMPARE(shared.stats.joins + shared.stats.retries, 0);
        QCOMPARE(readStream(dir.filePath("shared.mp3")).bytes, readStream(dir.filePath("one.mp3")).bytes);
        if (WorkPool::cores() > 1) {
            const Encoded alone = encode(wav, dir.filePath("alone.mp3"), plan);
            QVERIFY2(alone.ok, qPrintable(alone.failure));
            QVERIFY(alone.stats.joins + alone.stats.retries > 0);
        }
    }

    // cancel() mid-way, on one core and on several, stops the job where it is
    // without its being destroyed: it ends Cancelled well before the end of
    // the file, the temporary file is gone by the time the result is there,
    // and the owner hears it once, on its own thread. Destroying the job
    // mid-way stops every encoder at once, leaves no file and says nothing.
    void stopMidEncode_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("one core, cancelled") << 1 << false;
        QTest::newRow("segments, cancelled") << 2 << false;
        QTest::newRow("segments, destroyed") << 2 << true;
    }
    void stopMidEncode()
    {
        QFETCH(int, threads);
        QFETCH(bool, destroy);
        QTemporaryDir dir;
        const QString wav = dir.filePath("in.wav");
        QVERIFY(writeSineWav(wav, 44100, 2, 90));
        const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QString reason;
        auto reader = WavReader::open(wav, &reason);
        QVERIFY(reader);
        EncodePlan plan;
        plan.wavPath = wav;
        plan.mp3Path = dir.filePath("out.mp3");
        plan.outputRate = 44100;
        plan.kbps = 128;
        plan.threads = threads;
        plan.segmentFrames = kSegment;
        plan.expectedFrames = qint32(LameFrames::audioFrames(reader->frames(), EncodeJob::kBlockFrames) + 1);
        QObject owner;
        int calls = 0;
        JobResult heard;
        QThread *heardOn = nullptr;
        auto job = EncodeJob::start(std::move(reader), plan,
                                    ConversionJob::postTo(&owner,
                                                          [&](const JobResult &result) {
                                                              ++calls;
                                                              heard = result;
                                                              heardOn = QThread::currentThread();
                                                          }),
                                    &reason);
        QVERIFY2(job, qPrintable(reason));
        QVERIFY(QTest::qWaitFor([&] { return job->progress().done > 50 || job->isFinished(); }, 60000));
        QVERIFY(!job->isFinished());
        if (destroy) {
            job.reset();
            QTest::qWait(50); // a result said would have been queued by now
            QCOMPARE(calls, 0);
        } else {
            job->cancel();
            QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 60000);
            QCOMPARE(heard.outcome, JobResult::Outcome::Cancelled);
            QCOMPARE(job->result().outcome, JobResult::Outcome::Cancelled);
            QCOMPARE(heardOn, owner.thread());
            QVERIFY(job->progress().done < plan.expectedFrames - 1);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
        job.reset();
        QCOMPARE(calls, destroy ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TestParallelEncode)
#include "tst_parallel_encode.moc"
