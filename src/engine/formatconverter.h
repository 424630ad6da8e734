#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Resampler;

// Converts decoded 16-bit frames from the format they come in (the input) to
// the stream's output format: channels first (mono copied to both sides, or
// stereo mixed to one), then the rate through the resampler. The converted
// samples wait here until they are handed out.
class FormatConverter {
public:
    FormatConverter();
    ~FormatConverter();
    FormatConverter(const FormatConverter &) = delete;
    FormatConverter &operator=(const FormatConverter &) = delete;

    // Drops every sample waiting and any resampler, and starts afresh
    // converting from the input format to the output one.
    void reset(int outputRate, int outputChannels, int inputRate, int inputChannels);
    // Converts from another input format from here on; what the resampler
    // still holds of the last one is put out first.
    void setInput(int rate, int channels);
    int inputRate() const { return m_inputRate; }
    int inputChannels() const { return m_inputChannels; }

    // Converts one or more decoded frames (`bytes` of interleaved samples in
    // the input format) and keeps the result.
    void take(const unsigned char *audio, size_t bytes);
    // Puts out what the resampler still holds: at the end of the stream.
    void drain();

    // Copies up to `frames` waiting samples per channel into `out`; answers how many.
    qint64 handOut(int16_t *out, qint64 frames);

private:
    int16_t *grow(size_t frames);
    void appendResampled(qint64 frames);

    int m_outputRate = 0;
    int m_outputChannels = 0;
    int m_inputRate = 0;
    int m_inputChannels = 0;
    std::unique_ptr<Resampler> m_resampler; // while the input rate differs
    std::vector<int16_t> m_pending;         // converted samples not yet handed out
    size_t m_pendingAt = 0;                 // values of m_pending already handed out
    std::vector<float> m_floatIn;
    std::vector<float> m_floatOut;
};
