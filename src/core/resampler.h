#pragma once

#include <QString>

#include <memory>

struct soxr;

// Converts the sample rate of interleaved float audio as a stream, through
// libsoxr at its high quality: 20-bit precision, flat to 91 % of the lower
// Nyquist frequency, everything above it removed rather than folded back.
//
// A whole stream comes out exactly outputFrames() long. libsoxr's own total can
// differ from that by a sample (an exact length of n + 1/2 goes either way), so
// the end is trimmed, or padded with silence, to the rounded length: the
// encoder then knows its frame count before it starts.
class Resampler {
public:
    // The output length of `inputFrames` frames: inputFrames × outputRate /
    // inputRate, rounded to the nearest frame (halfway goes up), and at least
    // one frame for any input.
    static qint64 outputFrames(qint64 inputFrames, int inputRate, int outputRate);

    // Null when libsoxr refuses the rates; `reason` then says why.
    static std::unique_ptr<Resampler> create(int inputRate, int outputRate, int channels, QString *reason);
    ~Resampler();

    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // Takes input frames from [in, in + count) and writes at most `capacity`
    // output frames to `out`; answers the frames written and sets `consumed` to
    // the input frames taken. Call again with the rest of the input.
    qint64 process(const float *in, qint64 count, qint64 *consumed, float *out, qint64 capacity);

    // After the last input: the rest of the output, at most `capacity` frames a
    // call; 0 once the stream is complete.
    qint64 drain(float *out, qint64 capacity);

private:
    Resampler() = default;

    soxr *m_soxr = nullptr;
    int m_inputRate = 0;
    int m_outputRate = 0;
    int m_channels = 0;
    qint64 m_consumed = 0; // input frames taken
    qint64 m_written = 0;  // output frames handed out
    bool m_soxrDrained = false;
};
