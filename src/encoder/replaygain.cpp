/*
 * Measures a track's ReplayGain. feed() runs each sample through the equal-loudness filter, a
 * Yule-Walker stage and then a Butterworth stage, with one filter state per analysed channel. It
 * sums the squares over 50 ms blocks and files each block's level into a histogram in 0.01 dB
 * steps. result() finds the level where the loudest 5 % of blocks begin, turns it into a gain
 * against the reference level and returns it with the largest sample seen. Only the three rates in
 * the table have coefficients, and supportsRate() tells which.
 */
#include "encoder/replaygain.h"

#include <algorithm>
#include <cmath>

namespace {

// The equal-loudness filter's coefficients, as the ReplayGain 1.0 proposal
// gives them: b0..b10 and a1..a10 of the Yule-Walker stage (a0 = 1), then
// b0..b2 and a1..a2 of the Butterworth stage, for 32000, 44100 and 48000 Hz.
struct Coefficients {
    int rate;
    double yuleB[11];
    double yuleA[10];
    double butterB[3];
    double butterA[2];
};

constexpr Coefficients kCoefficients[] = {
    {32000,
     {0.15457299681924, -0.09331049056315, -0.06247880153653, 0.02163541888798, -0.05588393329856, 0.04781476674921,
      0.00222312597743, 0.03174092540049, -0.01390589421898, 0.00651420667831, -0.00881362733839},
     {-2.37898834973084, 2.84868151156327, -2.64577170229825, 2.23697657451713, -1.67148153367602, 1.00595954808547,
      -0.45953458054983, 0.16378164858596, -0.05032077717131, 0.02347897407020},
     {0.97938932735214, -1.95877865470428, 0.97938932735214},
     {-1.95835380975398, 0.95920349965459}},
    {44100,
     {0.05418656406430, -0.02911007808948, -0.00848709379851, -0.00851165645469, -0.00834990904936, 0.02245293253339,
      -0.02596338512915, 0.01624864962975, -0.00240879051584, 0.00674613682247, -0.00187763777362},
     {-3.47845948550071, 6.36317777566148, -8.54751527471874, 9.47693607801280, -8.81498681370155, 6.85401540936998,
      -4.39470996079559, 2.19611684890774, -0.75104302451432, 0.13149317958808},
     {0.98500175787242, -1.97000351574484, 0.98500175787242},
     {-1.96977855582618, 0.97022847566350}},
    {48000,
     {0.03857599435200, -0.02160367184185, -0.00123395316851, -0.00009291677959, -0.01655260341619, 0.02161526843274,
      -0.02074045215285, 0.00594298065125, 0.00306428023191, 0.00012025322027, 0.00288463683916},
     {-3.84664617118067, 7.81501653005538, -11.34170355132042, 13.05504219327545, -12.28759895145294, 9.48293806319790,
      -5.87257861775999, 2.75465861874613, -0.86984376593551, 0.13919314567432},
     {0.98621192462708, -1.97242384925416, 0.98621192462708},
     {-1.97223372919527, 0.97261396931306}},
};

constexpr double kReferenceDb = 64.82; // the level of the standard's pink noise at 89 dB SPL
constexpr int kStepsPerDb = 100;
constexpr int kLevels = 120 * kStepsPerDb; // block levels from 0 to 120 dB
constexpr double kFullScale = 32767.0;     // the calibration is for 16-bit samples
constexpr double kLoudBlocks = 0.05;       // the loudest 5 % of the blocks are passed over

} // namespace

bool ReplayGainAnalysis::supportsRate(int sampleRate)
{
    return std::any_of(std::begin(kCoefficients), std::end(kCoefficients),
                       [sampleRate](const Coefficients &c) { return c.rate == sampleRate; });
}

// At 44100 Hz a block is (44100 + 19) / 20 = 2205 frames; more than two channels are analysed as
// two.
ReplayGainAnalysis::ReplayGainAnalysis(int sampleRate, int channels, double scale)
    : m_channels(std::clamp(channels, 1, 2)),
      m_scale(scale),
      m_blockLength((qint64(sampleRate) + 19) / 20), // 50 ms, rounded up
      m_histogram(size_t(kLevels), 0)
{
    for (int i = 0; i < int(std::size(kCoefficients)); ++i) {
        if (kCoefficients[i].rate == sampleRate)
            m_rateIndex = i;
    }
    m_blockLength = std::max<qint64>(m_blockLength, 1);
}

double ReplayGainAnalysis::Filter::run(double x, const double *yuleB, const double *yuleA, const double *butterB,
                                       const double *butterA)
{
    double y = yuleB[0] * x;
    for (int k = 0; k < kOrder; ++k)
        y += yuleB[k + 1] * input[size_t(k)] - yuleA[k] * yule[size_t(k)];
    // Both histories keep the newest value at index 0 and shift one place per sample, so input[k]
    // is x delayed by k + 1 samples.
    std::copy_backward(input.begin(), input.end() - 1, input.end());
    input[0] = x;
    std::copy_backward(yule.begin(), yule.end() - 1, yule.end());
    yule[0] = y;

    const double z = butterB[0] * y + butterB[1] * butterIn[0] + butterB[2] * butterIn[1] - butterA[0] * butterOut[0]
        - butterA[1] * butterOut[1];
    butterIn = {y, butterIn[0]};
    butterOut = {z, butterOut[0]};
    return z;
}

void ReplayGainAnalysis::feed(const float *samples, qint64 frames, int inputChannels)
{
    const Coefficients &c = kCoefficients[m_rateIndex];
    for (qint64 i = 0; i < frames; ++i) {
        const float *frame = samples + i * inputChannels;
        for (int channel = 0; channel < m_channels; ++channel) {
            double x;
            // Stereo input analysed as mono is averaged. Otherwise a channel beyond the input's
            // last reuses the last one, so mono input analysed as stereo counts twice.
            if (m_channels == 1 && inputChannels == 2)
                x = (double(frame[0]) + double(frame[1])) / 2.0;
            else
                x = frame[std::min(channel, inputChannels - 1)];
            // The peak is kept in full-scale units after scaling, while the filter works in 16-bit
            // units to match the reference calibration.
            x *= m_scale;
            m_peak = std::max(m_peak, std::abs(x));
            const double z = m_filters[size_t(channel)].run(x * kFullScale, c.yuleB, c.yuleA, c.butterB, c.butterA);
            m_sum += z * z;
        }
        // Only full blocks reach the histogram; a trailing partial block is left out of result().
        if (++m_inBlock == m_blockLength)
            endBlock();
    }
}

void ReplayGainAnalysis::endBlock()
{
    const double meanSquare = m_sum / double(m_inBlock * m_channels);
    // The level is in hundredths of a dB of the mean square, and the tiny addend keeps log10 away
    // from zero. A mean square of 1e6 is 60 dB, which is step 6000.
    const double level = double(kStepsPerDb) * 10.0 * std::log10(meanSquare + 1e-37);
    // Silent or negative levels go to step 0, and levels beyond 120 dB go to the top step.
    const int step = level <= 0.0 ? 0 : std::min(int(level), kLevels - 1);
    ++m_histogram[size_t(step)];
    ++m_blocks;
    m_sum = 0.0;
    m_inBlock = 0;
}

std::optional<ReplayGainAnalysis::Result> ReplayGainAnalysis::result() const
{
    if (m_blocks == 0)
        return std::nullopt;
    // With 1000 blocks, the walk counts down from the loudest step and stops where 50 blocks have
    // been seen, the 95th percentile.
    const auto quietest = qint64(std::ceil(double(m_blocks) * kLoudBlocks));
    qint64 seen = 0;
    int step = kLevels - 1;
    for (; step > 0; --step) {
        seen += m_histogram[size_t(step)];
        if (seen >= quietest)
            break;
    }
    // The gain is the reference minus that level: step 8000 (80 dB) gives 64.82 - 80 = -15.18 dB.
    const double gain = kReferenceDb - double(step) / kStepsPerDb;
    return Result{std::clamp(gain, -kMaxGainDb, kMaxGainDb), m_peak};
}
