#pragma once

#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

// A track's loudness by ReplayGain 1.0, the analysis LAME, mp3gain and most
// players' scanners make, and the gain that brings it to the reference level.
//
// Each channel goes through the standard's equal-loudness filter (a 10th-order
// Yule-Walker filter, then a 2nd-order Butterworth high-pass at 150 Hz); the
// mean square of the filtered samples over both channels is taken in blocks of
// 50 ms, in dB; the level 95 % of the blocks stay at or below is the track's
// loudness, and the gain is what brings it to 89 dB SPL: 64.82 dB less that
// level, with 16-bit full scale as the standard's calibration. The last block,
// shorter than 50 ms, is left out, as the standard does.
//
// The samples are counted at the rate they are encoded at: the standard gives
// the filters for 32000, 44100 and 48000 Hz (and lower rates MPEG-1 does not have).
class ReplayGainAnalysis {
public:
    struct Result {
        double gainDb = 0.0; // the gain to apply; positive for quiet tracks
        double peak = 0.0;   // the largest sample magnitude, 1.0 full scale
    };

    // Silence has no loudness: its gain is this, the most the LAME header's
    // field can hold (and what LAME then writes).
    static constexpr double kMaxGainDb = 51.0;

    static bool supportsRate(int sampleRate);

    // `channels`, 1 or 2, are the channels analysed; `sampleRate` one of the
    // above. Every sample is multiplied by `scale` first: the factor LAME
    // applies to what it encodes (lame_get_scale(); 0.95 at a constant bitrate
    // in LAME 3.100), so that gain and peak are those of the MP3's audio.
    ReplayGainAnalysis(int sampleRate, int channels, double scale = 1.0);

    // Interleaved samples with `inputChannels` channels, full scale at 1.0.
    // Two channels into a one-channel analysis are mixed as LAME mixes them
    // for a mono MP3: their mean.
    void feed(const float *samples, qint64 frames, int inputChannels);

    // The gain and peak of everything fed; nothing before one whole block.
    std::optional<Result> result() const;

private:
    static constexpr int kOrder = 10;
    struct Filter {
        std::array<double, kOrder> input{}; // the last samples in, newest first
        std::array<double, kOrder> yule{};  // the last outputs of the first stage
        std::array<double, 2> butterIn{};
        std::array<double, 2> butterOut{};
        double run(double x, const double *yuleB, const double *yuleA, const double *butterB, const double *butterA);
    };

    void endBlock();

    int m_channels;
    double m_scale;
    int m_rateIndex = 0;
    qint64 m_blockLength;
    qint64 m_inBlock = 0;
    double m_sum = 0.0; // squares of the filtered samples in the block, all channels
    std::array<Filter, 2> m_filters{};
    std::vector<quint32> m_histogram; // blocks by level, 1/100 dB a step
    qint64 m_blocks = 0;
    double m_peak = 0.0;
};
