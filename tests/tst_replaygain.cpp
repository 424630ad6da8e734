// The ReplayGain 1.0 analysis against LAME's own on the same samples, and the
// gains it gives for inputs whose loudness is known.
#include "encoder/replaygain.h"

#include <QTest>

#include <lame/lame.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

// `seconds` of interleaved samples, each channel alike, from `wave` (time in seconds to a sample).
std::vector<float> signal(int rate, int channels, double seconds, const std::function<double(double)> &wave)
{
    const auto frames = qint64(rate * seconds);
    std::vector<float> samples(size_t(frames * channels));
    for (qint64 i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] = float(wave(double(i) / rate));
    }
    return samples;
}

std::function<double(double)> sine(double hertz, double amplitude)
{
    return [=](double t) { return amplitude * std::sin(2 * M_PI * hertz * t); };
}

// What LAME's analysis (lame_set_findReplayGain) says of the samples, in 0.1
// dB steps, with its scale at a constant bitrate or with VBR.
struct LameFigures {
    double gainDb = 0.0;
    double scale = 1.0;
};
LameFigures lameGain(const std::vector<float> &samples, int rate, int channels, bool vbr)
{
    lame_global_flags *lame = lame_init();
    lame_set_in_samplerate(lame, rate);
    lame_set_out_samplerate(lame, rate);
    lame_set_num_channels(lame, channels);
    if (channels == 1)
        lame_set_mode(lame, MONO);
    lame_set_VBR(lame, vbr ? vbr_default : vbr_off);
    lame_set_findReplayGain(lame, 1);
    lame_set_errorf(lame, nullptr);
    lame_set_msgf(lame, nullptr);
    lame_set_debugf(lame, nullptr);
    LameFigures figures;
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return {std::nan(""), 0.0};
    }
    const int frames = int(samples.size() / size_t(channels));
    std::vector<unsigned char> mp3(size_t(frames) * 2 + 7200);
    if (channels == 2)
        lame_encode_buffer_interleaved_ieee_float(lame, samples.data(), frames, mp3.data(), int(mp3.size()));
    else
        lame_encode_buffer_ieee_float(lame, samples.data(), samples.data(), frames, mp3.data(), int(mp3.size()));
    lame_encode_flush(lame, mp3.data(), int(mp3.size()));
    figures.gainDb = lame_get_RadioGain(lame) / 10.0;
    figures.scale = lame_get_scale(lame);
    lame_close(lame);
    return figures;
}

} // namespace

class TestReplayGain : public QObject {
    Q_OBJECT

private slots:
    // The same samples through LAME's analysis and ours: the same gain to
    // within LAME's 0.1 dB steps, at each rate, in mono and stereo, with LAME's
    // own scaling of constant-bitrate audio (0.95) and without it (VBR).
    void sameAsLame_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("vbr");
        QTest::addColumn<QString>("kind");
        for (int rate : {32000, 44100, 48000}) {
            QTest::addRow("%d Hz stereo tones, CBR", rate) << rate << 2 << false << "tones";
            QTest::addRow("%d Hz mono noise, VBR", rate) << rate << 1 << true << "noise";
        }
        QTest::newRow("44100 Hz stereo music-like swell, CBR") << 44100 << 2 << false << "swell";
        QTest::newRow("48000 Hz stereo bass, VBR") << 48000 << 2 << true << "bass";
    }

    void sameAsLame()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(bool, vbr);
        QFETCH(QString, kind);
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 0.08);
        std::function<double(double)> wave;
        if (kind == "tones")
            wave = [](double t) { return 0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3000 * t); };
        else if (kind == "noise")
            wave = [&](double) { return noise(random); };
        else if (kind == "swell") // loudness that changes over the track: the percentile matters
            wave = [](double t) { return (0.05 + 0.6 * t / 6.0) * std::sin(2 * M_PI * 880 * t); };
        else
            wave = sine(60, 0.7);
        const std::vector<float> samples = signal(rate, channels, 6.0, wave);
        const LameFigures lame = lameGain(samples, rate, channels, vbr);
        QVERIFY(!std::isnan(lame.gainDb));
        QCOMPARE(float(lame.scale), vbr ? 1.0f : 0.95f); // LAME 3.100, which the encoder follows

        ReplayGainAnalysis ours(rate, channels, lame.scale);
        ours.feed(samples.data(), qint64(samples.size()) / channels, channels);
        const std::optional<ReplayGainAnalysis::Result> result = ours.result();
        QVERIFY(result);
        QVERIFY2(std::abs(result->gainDb - lame.gainDb) <= 0.1,
                 qPrintable(QStringLiteral("ours %1 dB, LAME's %2 dB").arg(result->gainDb).arg(lame.gainDb)));
    }

    // Stereo fed into a mono analysis is mixed as LAME mixes it for a mono MP3:
    // opposite channels cancel, and the gain is that of silence.
    void stereoIntoMono()
    {
        const std::vector<float> same = signal(44100, 2, 2.0, sine(1000, 0.5));
        std::vector<float> opposite = same;
        for (size_t i = 1; i < opposite.size(); i += 2)
            opposite[i] = -opposite[i];
        ReplayGainAnalysis mixedSame(44100, 1), mixedOpposite(44100, 1), monoTone(44100, 1);
        mixedSame.feed(same.data(), qint64(same.size() / 2), 2);
        mixedOpposite.feed(opposite.data(), qint64(opposite.size() / 2), 2);
        const std::vector<float> mono = signal(44100, 1, 2.0, sine(1000, 0.5));
        monoTone.feed(mono.data(), qint64(mono.size()), 1);
        QCOMPARE(mixedSame.result()->gainDb, monoTone.result()->gainDb);
        QCOMPARE(mixedOpposite.result()->gainDb, ReplayGainAnalysis::kMaxGainDb);
        QCOMPARE(mixedOpposite.result()->peak, 0.0);
    }

    // Inputs whose loudness is known: the gains are where ReplayGain puts
    // them, and each step of 20 dB in level is 20 dB of gain.
    void plausibleGains_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("low"); // the gain lies in [low, high]
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("peak");
        // No loudness at all: the most the LAME header holds, no peak.
        QTest::newRow("silence") << "silence" << 51.0 << 51.0 << 0.0;
        // A full-scale square wave is far louder than the 89 dB reference.
        QTest::newRow("loud square wave") << "square" << -25.0 << -15.0 << 1.0;
        QTest::newRow("1 kHz tone at -20 dBFS") << "tone-20" << 3.0 << 9.0 << 0.1;
        QTest::newRow("1 kHz tone at -40 dBFS") << "tone-40" << 23.0 << 29.0 << 0.01;
    }

    void plausibleGains()
    {
        QFETCH(QString, kind);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, peak);
        std::function<double(double)> wave = [](double) { return 0.0; };
        if (kind == "square")
            wave = [](double t) { return std::fmod(t * 500, 1.0) < 0.5 ? 1.0 : -1.0; };
        else if (kind == "tone-20")
            wave = sine(1000, 0.1);
        else if (kind == "tone-40")
            wave = sine(1000, 0.01);
        const std::vector<float> samples = signal(44100, 2, 3.0, wave);
        ReplayGainAnalysis analysis(44100, 2);
        analysis.feed(samples.data(), qint64(samples.size() / 2), 2);
        const std::optional<ReplayGainAnalysis::Result> result = analysis.result();
        QVERIFY(result);
        QVERIFY2(result->gainDb >= low && result->gainDb <= high, qPrintable(QString::number(result->gainDb)));
        QVERIFY2(std::abs(result->peak - peak) < 1e-4, qPrintable(QString::number(result->peak)));
        if (kind == "tone-40") {
            ReplayGainAnalysis louder(44100, 2);
            const std::vector<float> tone20 = signal(44100, 2, 3.0, sine(1000, 0.1));
            louder.feed(tone20.data(), qint64(tone20.size() / 2), 2);
            QVERIFY(std::abs((result->gainDb - louder.result()->gainDb) - 20.0) <= 0.02);
        }
    }

    // Fed in pieces of any size, the figure is the one of the whole; less than
    // one 50 ms block gives none.
    void piecesAndShortInput()
    {
        const std::vector<float> samples = signal(48000, 2, 2.0, sine(700, 0.4));
        ReplayGainAnalysis whole(48000, 2), pieces(48000, 2);
        whole.feed(samples.data(), qint64(samples.size() / 2), 2);
        for (qint64 at = 0, step = 1; at < qint64(samples.size() / 2); at += step, step = step * 3 % 4099 + 1)
            pieces.feed(samples.data() + at * 2, std::min(step, qint64(samples.size() / 2) - at), 2);
        QCOMPARE(pieces.result()->gainDb, whole.result()->gainDb);
        QCOMPARE(pieces.result()->peak, whole.result()->peak);

        ReplayGainAnalysis tooShort(48000, 2);
        tooShort.feed(samples.data(), 2399, 2); // one sample short of 50 ms
        QVERIFY(!tooShort.result());
        tooShort.feed(samples.data() + 2399 * 2, 1, 2);
        QVERIFY(tooShort.result());
    }
};

QTEST_GUILESS_MAIN(TestReplayGain)
#include "tst_replaygain.moc"
