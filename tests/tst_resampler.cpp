// The encoder's sample-rate converter: exact stream lengths and bounded output
// blocks, whatever the rates and however the input is handed over.
#include "core/resampler.h"

#include <QTest>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

struct Run {
    qint64 frames = 0;          // output frames in all
    bool withinCapacity = true; // no call wrote past the room it was given
    std::vector<float> samples; // interleaved
};

// Streams `length` frames of a sine per channel (the first channel at
// `frequency`, the second, if any, silent) in input blocks of `block` frames, with
// room for `capacity` output frames a call, then drains.
Run resample(int inputRate, int outputRate, int channels, qint64 length, qint64 block, qint64 capacity,
             double frequency = 1000)
{
    QString reason;
    auto resampler = Resampler::create(inputRate, outputRate, channels, &reason);
    if (!resampler) {
        qWarning("%s", qPrintable(reason));
        return {};
    }
    constexpr float kGuard = 12345.0f;
    std::vector<float> input(size_t(block * channels));
    std::vector<float> output(size_t((capacity + 1) * channels));
    Run run;
    const auto collect = [&](qint64 made) {
        run.withinCapacity = run.withinCapacity && made <= capacity && output[size_t(capacity * channels)] == kGuard;
        run.frames += made;
        run.samples.insert(run.samples.end(), output.begin(), output.begin() + made * channels);
    };
    for (qint64 start = 0; start < length; start += block) {
        const qint64 n = std::min(block, length - start);
        for (qint64 i = 0; i < n; ++i) {
            const double t = double(start + i) / inputRate;
            input[size_t(i * channels)] = float(0.5 * std::sin(2 * std::numbers::pi * frequency * t));
            for (int c = 1; c < channels; ++c)
                input[size_t(i * channels + c)] = 0;
        }
        for (qint64 taken = 0; taken < n;) {
            qint64 consumed = 0;
            output[size_t(capacity * channels)] = kGuard;
            const qint64 made = resampler->process(input.data() + taken * channels, n - taken, &consumed, output.data(),
                                                   capacity);
            collect(made);
            if (consumed == 0 && made == 0)
                return run; // stuck: the length check fails
            taken += consumed;
        }
    }
    for (;;) {
        output[size_t(capacity * channels)] = kGuard;
        const qint64 made = resampler->drain(output.data(), capacity);
        if (made == 0)
            break;
        collect(made);
    }
    return run;
}

double rms(const std::vector<float> &x, int channels, int channel, size_t begin, size_t end)
{
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(x[i * channels + channel]) * x[i * channels + channel];
    return std::sqrt(sum / double(end - begin));
}

} // namespace

class TestResampler : public QObject {
    Q_OBJECT

private slots:
    void exactLength_data()
    {
        QTest::addColumn<int>("inputRate");
        QTest::addColumn<int>("outputRate");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("expected");

        // Exactly halfway: libsoxr itself ends some of these a frame short.
        QTest::newRow("48 to 44.1 kHz, 73.5 frames") << 48000 << 44100 << qint64(80) << qint64(74);
        QTest::newRow("48 to 44.1 kHz, 220.5 frames") << 48000 << 44100 << qint64(240) << qint64(221);
        QTest::newRow("96 to 44.1 kHz, 367.5 frames") << 96000 << 44100 << qint64(800) << qint64(368);
        QTest::newRow("48 to 44.1 kHz, 209842.5 frames") << 48000 << 44100 << qint64(228400) << qint64(209843);
        QTest::newRow("8 to 44.1 kHz, 220.5 frames") << 8000 << 44100 << qint64(40) << qint64(221);
        // Rounding down and up, and a single frame that would round to none.
        QTest::newRow("44.1 to 32 kHz, one second") << 44100 << 32000 << qint64(44100) << qint64(32000);
        QTest::newRow("44.1 to 32 kHz, 16011.61 frames") << 44100 << 32000 << qint64(22066) << qint64(16012);
        QTest::newRow("44.1 to 32 kHz, 32001.45 frames") << 44100 << 32000 << qint64(44102) << qint64(32001);
        QTest::newRow("96 to 44.1 kHz, 1 frame") << 96000 << 44100 << qint64(1) << qint64(1);
        QTest::newRow("22.05 to 48 kHz, 1 frame") << 22050 << 48000 << qint64(1) << qint64(2);
    }

    // A whole stream is as long as the rounded exact length, and as long as
    // outputFrames() says.
    void exactLength()
    {
        QFETCH(int, inputRate);
        QFETCH(int, outputRate);
        QFETCH(qint64, length);
        QFETCH(qint64, expected);
        QCOMPARE(Resampler::outputFrames(length, inputRate, outputRate), expected);
        for (int channels : {1, 2}) {
            const Run run = resample(inputRate, outputRate, channels, length, 8192, 8192);
            QCOMPARE(run.frames, expected);
            QVERIFY(run.withinCapacity);
        }
    }

    // Across the encoder's rate pairs and many lengths, block sizes and output
    // room: the length is always outputFrames(), within half a frame of exact,
    // and no call writes past its room.
    void lengthAcrossRates()
    {
        std::vector<qint64> lengths{2, 3, 1151, 1152, 8191, 8192, 8193, 16385, 44101};
        quint32 seed = 12345;
        for (int i = 0; i < 12; ++i) {
            seed = seed * 1664525u + 1013904223u;
            lengths.push_back(1 + qint64(seed % 150000));
        }
        int variant = 0;
        for (int inputRate : {8000, 22050, 32000, 44100, 48000, 96000}) {
            for (int outputRate : {32000, 44100, 48000}) {
                if (inputRate == outputRate)
                    continue;
                for (qint64 length : lengths) {
                    ++variant;
                    const qint64 block = variant % 3 == 0 ? 1000 : 8192;
                    const qint64 capacity = variant % 2 == 0 ? 8192 : 700;
                    const qint64 expected = Resampler::outputFrames(length, inputRate, outputRate);
                    const double exact = double(length) * outputRate / inputRate;
                    const QByteArray what = QStringLiteral("%1 to %2 Hz, %3 frames, blocks of %4, room for %5")
                                                .arg(inputRate)
                                                .arg(outputRate)
                                                .arg(length)
                                                .arg(block)
                                                .arg(capacity)
                                                .toUtf8();
                    QVERIFY2(std::abs(double(expected) - exact) <= 0.5, what.constData());
                    const Run run = resample(inputRate, outputRate, 1 + variant % 2, length, block, capacity);
                    QVERIFY2(run.frames == expected, (what + ": " + QByteArray::number(run.frames)).constData());
                    QVERIFY2(run.withinCapacity, what.constData());
                }
            }
        }
    }

    void quality_data()
    {
        QTest::addColumn<int>("inputRate");
        QTest::addColumn<int>("outputRate");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<bool>("passes"); // below the new Nyquist frequency

        QTest::newRow("44.1 to 32 kHz, 1 kHz kept") << 44100 << 32000 << 1000.0 << true;
        QTest::newRow("44.1 to 32 kHz, 14 kHz kept") << 44100 << 32000 << 14000.0 << true;
        QTest::newRow("44.1 to 32 kHz, 20 kHz removed") << 44100 << 32000 << 20000.0 << false;
        QTest::newRow("48 to 44.1 kHz, 23 kHz removed") << 48000 << 44100 << 23000.0 << false;
        QTest::newRow("96 to 32 kHz, 30 kHz removed") << 96000 << 32000 << 30000.0 << false;
        QTest::newRow("8 to 48 kHz, 3 kHz kept") << 8000 << 48000 << 3000.0 << true;
    }

    // A tone below the new Nyquist frequency keeps its level within 0.5 dB;
    // one above it is removed, not folded back; the second channel stays silent.
    void quality()
    {
        QFETCH(int, inputRate);
        QFETCH(int, outputRate);
        QFETCH(double, frequency);
        QFETCH(bool, passes);

        const Run run = resample(inputRate, outputRate, 2, inputRate, 8192, 8192, frequency);
        QCOMPARE(run.frames, qint64(outputRate));
        const size_t begin = size_t(outputRate / 4);
        const size_t end = size_t(outputRate * 3 / 4);
        const double level = 20 * std::log10(rms(run.samples, 2, 0, begin, end) / (0.5 / std::sqrt(2.0)) + 1e-30);
        if (passes)
            QVERIFY2(std::abs(level) <= 0.5, qPrintable(QString("%1 dB").arg(level)));
        else
            QVERIFY2(level < -90, qPrintable(QString("%1 dB").arg(level)));
        QCOMPARE(rms(run.samples, 2, 1, begin, end), 0.0);
    }

    void refusedRates()
    {
        QString reason;
        QVERIFY(!Resampler::create(0, 44100, 2, &reason));
        QVERIFY(!reason.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestResampler)
#include "tst_resampler.moc"
