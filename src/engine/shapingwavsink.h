#pragma once

#include "engine/wavsink.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class Resampler;

// How decoded audio is shaped on its way into a WAV: a span cut from it, then
// a mix down to one channel, then a conversion of its rate.
struct WavShaping {
    bool mono = false; // two channels become their mean
    int rate = 0;      // samples a second out; 0 keeps the input's
    // The span: `count` samples per channel from sample `first` on (both of the
    // input); a count of -1, or one past the end, goes to the end.
    qint64 first = 0;
    qint64 count = -1;

    // Whether the audio goes through unchanged.
    bool none() const { return !mono && rate <= 0 && first <= 0 && count < 0; }
    // What comes out of `frames` input samples per channel at `inputRate`
    // Hz in `inputChannels` channels.
    int outputRate(int inputRate) const { return rate > 0 ? rate : inputRate; }
    int outputChannels(int inputChannels) const { return mono ? 1 : inputChannels; }
    qint64 spanFrames(qint64 frames) const;
    qint64 outputFrames(qint64 frames, int inputRate) const;
};

// A WavSink in front of another that shapes the samples as they arrive: the
// samples before and after the span are passed over, the rest mixed and
// converted (libsoxr, through Resampler) and handed on in order. The sink
// behind is opened with the shaped rate, channels and length, which are known
// before the first sample (the converted length of a span is exactly
// Resampler::outputFrames() of it), so a WAV streamed into a pipe states its
// true length. The samples come out exactly as the same shaping of a whole
// 16-bit WAV file read back as floats: a mean, a conversion, then rounding.
class ShapingWavSink final : public WavSink {
public:
    ShapingWavSink(std::unique_ptr<WavSink> into, WavShaping shaping);
    ~ShapingWavSink() override;

    bool open(const QString &target, int rate, int channels, qint64 frames, QString *reason) override;
    bool write(const int16_t *samples, qint64 count, QString *reason) override;
    bool commit(QString *reason) override;
    bool keptExisting() const override { return m_into->keptExisting(); }

private:
    // Hands `count` shaped frames of m_block on, through the resampler if any.
    bool convert(qint64 count, QString *reason);
    bool put(const float *samples, qint64 count, QString *reason);

    std::unique_ptr<WavSink> m_into;
    const WavShaping m_shaping;
    std::unique_ptr<Resampler> m_resampler;
    int m_inputChannels = 0;
    int m_channels = 0;    // out
    qint64 m_end = 0;      // the span's end, in input samples per channel
    qint64 m_position = 0; // input samples per channel received
    std::vector<float> m_block;
    std::vector<float> m_converted;
    std::vector<int16_t> m_pcm;
};
