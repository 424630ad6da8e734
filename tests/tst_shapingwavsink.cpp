// ShapingWavSink: the span cut from samples that arrive in chunks of any size,
// the mix to mono, the rate conversion, and the length promised to the sink
// behind it equal to what it then receives.
#include "core/resampler.h"
#include "engine/shapingwavsink.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// Stereo frames whose left sample is the frame's number and right its negative.
std::vector<int16_t> ramp(qint64 frames)
{
    std::vector<int16_t> samples;
    for (qint64 i = 0; i < frames; ++i) {
        samples.push_back(int16_t(i));
        samples.push_back(int16_t(-i));
    }
    return samples;
}

// Runs `input` (interleaved, `channels` channels) through a ShapingWavSink in
// chunks of `chunk` frames.
MemoryWav shape(const WavShaping &shaping, const std::vector<int16_t> &input, int channels, int rate, qint64 chunk)
{
    const auto received = std::make_shared<MemoryWav>();
    ShapingWavSink sink(std::make_unique<MemoryWavSink>(received), shaping);
    QString reason;
    const qint64 frames = qint64(input.size()) / channels;
    if (!sink.open(QStringLiteral("out.wav"), rate, channels, frames, &reason))
        return {};
    for (qint64 at = 0; at < frames; at += chunk) {
        if (!sink.write(input.data() + at * channels, std::min(chunk, frames - at), &reason))
            return {};
    }
    if (!sink.commit(&reason))
        return {};
    return *received;
}

} // namespace

class TestShapingWavSink : public QObject {
    Q_OBJECT

private slots:
    // The span comes out sample for sample wherever the chunks begin and end.
    void cutsTheSpan_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<qint64>("expectedFirst");
        QTest::addColumn<qint64>("expectedCount");
        QTest::newRow("whole") << qint64(0) << qint64(-1) << qint64(100) << qint64(0) << qint64(1000);
        QTest::newRow("inside one chunk") << qint64(210) << qint64(30) << qint64(100) << qint64(210) << qint64(30);
        QTest::newRow("across chunks") << qint64(99) << qint64(502) << qint64(100) << qint64(99) << qint64(502);
        QTest::newRow("on chunk edges") << qint64(300) << qint64(200) << qint64(100) << qint64(300) << qint64(200);
        QTest::newRow("one frame a chunk") << qint64(5) << qint64(7) << qint64(1) << qint64(5) << qint64(7);
        QTest::newRow("to the end") << qint64(997) << qint64(-1) << qint64(64) << qint64(997) << qint64(3);
        QTest::newRow("count past the end") << qint64(900) << qint64(5000) << qint64(333) << qint64(900) << qint64(100);
        QTest::newRow("from the end") << qint64(1000) << qint64(-1) << qint64(100) << qint64(1000) << qint64(0);
        QTest::newRow("past the end") << qint64(4000) << qint64(10) << qint64(100) << qint64(1000) << qint64(0);
    }
    void cutsTheSpan()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, count);
        QFETCH(qint64, chunk);
        QFETCH(qint64, expectedFirst);
        QFETCH(qint64, expectedCount);
        const std::vector<int16_t> input = ramp(1000);
        WavShaping shaping;
        shaping.first = first;
        shaping.count = count;
        const MemoryWav out = shape(shaping, input, 2, 44100, chunk);
        QVERIFY(out.committed);
        QCOMPARE(out.channels, 2);
        QCOMPARE(out.rate, 44100);
        QCOMPARE(out.promised, expectedCount);
        QCOMPARE(out.frames, expectedCount);
        const std::vector<int16_t> expected(input.begin() + expectedFirst * 2,
                                            input.begin() + (expectedFirst + expectedCount) * 2);
        QCOMPARE(out.samples, expected);
    }

    // Two channels become their mean, rounded to the nearest (halfway to the
    // even one, as the rewrite of a whole file did), full scale included.
    void mixesToTheMean()
    {
        const std::vector<int16_t> input{1, 2, -1, 2, 100, -300, 32767, 32767, -32768, -32768, 32767, -32768, 3, 4};
        WavShaping shaping;
        shaping.mono = true;
        const MemoryWav out = shape(shaping, input, 2, 32000, 3);
        QVERIFY(out.committed);
        QCOMPARE(out.channels, 1);
        QCOMPARE(out.promised, qint64(7));
        QCOMPARE(out.samples, (std::vector<int16_t>{2, 0, -100, 32767, -32768, 0, 4}));

        // One channel stays as it is.
        const std::vector<int16_t> single{5, -7, 32767};
        const MemoryWav same = shape(shaping, single, 1, 32000, 2);
        QCOMPARE(same.samples, single);
    }

    // A converted span is exactly Resampler::outputFrames() of it, as promised
    // up front, and the samples do not depend on how the input was chunked
    // (a parallel decode hands on whole segments, a single pass 16k frames).
    void convertsTheRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("mono");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("count");
        QTest::newRow("down to 8000") << 8000 << false << qint64(0) << qint64(-1);
        QTest::newRow("up to 48000, mono") << 48000 << true << qint64(0) << qint64(-1);
        QTest::newRow("span at 22050, halfway") << 22050 << true << qint64(1001) << qint64(8821);
        QTest::newRow("span at 96000") << 96000 << false << qint64(17) << qint64(30000);
    }
    void convertsTheRate()
    {
        QFETCH(int, rate);
        QFETCH(bool, mono);
        QFETCH(qint64, first);
        QFETCH(qint64, count);
        const qint64 frames = 40000;
        std::vector<int16_t> input;
        for (qint64 i = 0; i < frames; ++i) {
            const double t = double(i) / 44100;
            input.push_back(int16_t(std::lrint(12000 * std::sin(2 * M_PI * 440 * t))));
            input.push_back(int16_t(std::lrint(9000 * std::sin(2 * M_PI * 1000 * t))));
        }
        WavShaping shaping;
        shaping.mono = mono;
        shaping.rate = rate;
        shaping.first = first;
        shaping.count = count;
        const qint64 span = count < 0 ? frames - first : count;
        const qint64 expected = Resampler::outputFrames(span, 44100, rate);
        const MemoryWav big = shape(shaping, input, 2, 44100, 16384);
        QVERIFY(big.committed);
        QCOMPARE(big.rate, rate);
        QCOMPARE(big.channels, mono ? 1 : 2);
        QCOMPARE(big.promised, expected);
        QCOMPARE(big.frames, expected);
        // The audio goes through: a tone of 12000 peak is not silence after the filter's start.
        const auto loudest = *std::max_element(big.samples.begin(), big.samples.end());
        QVERIFY2(loudest > 4000, qPrintable(QString::number(loudest)));
        const MemoryWav small = shape(shaping, input, 2, 44100, 997);
        QCOMPARE(small.frames, expected);
        QVERIFY(small.samples == big.samples);
        const MemoryWav whole = shape(shaping, input, 2, 44100, frames);
        QVERIFY(whole.samples == big.samples);
    }
};

QTEST_GUILESS_MAIN(TestShapingWavSink)
#include "tst_shapingwavsink.moc"
