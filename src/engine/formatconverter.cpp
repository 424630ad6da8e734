#include "engine/formatconverter.h"

#include "core/resampler.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Samples per channel the resampler puts out at a time.
constexpr qint64 Capacity = 4096;

// A sample of full scale 1.0 as a 16-bit one, rounded and clipped.
int16_t toInt16(float value)
{
    const float scaled = value * 32768.0f;
    return int16_t(std::lrint(scaled < -32768.0f ? -32768.0f : (scaled > 32767.0f ? 32767.0f : scaled)));
}

// `frames` samples per channel of `in`, which has `from` channels, into `out`
// with `to` channels (mono copied to both sides, or stereo mixed to one), each
// value through `convert`. One loop for each case, as it runs for every sample.
template <typename Out, typename Convert>
void convertChannels(const int16_t *in, size_t frames, int from, int to, Out *out, Convert convert)
{
    if (from == to) {
        const size_t values = frames * size_t(to);
        for (size_t i = 0; i < values; ++i)
            out[i] = convert(float(in[i]));
    } else if (from == 1) {
        for (size_t f = 0; f < frames; ++f) {
            const Out value = convert(float(in[f]));
            out[2 * f] = value;
            out[2 * f + 1] = value;
        }
    } else {
        for (size_t f = 0; f < frames; ++f)
            out[f] = convert((float(in[2 * f]) + float(in[2 * f + 1])) * 0.5f);
    }
}

} // namespace

FormatConverter::FormatConverter() = default;
FormatConverter::~FormatConverter() = default;

void FormatConverter::reset(int outputRate, int outputChannels, int inputRate, int inputChannels)
{
    m_outputRate = outputRate;
    m_outputChannels = outputChannels;
    m_pending.clear();
    m_pendingAt = 0;
    m_resampler.reset();
    m_inputRate = 0; // makes setInput start a fresh resampler where one is needed
    setInput(inputRate, inputChannels);
}

void FormatConverter::setInput(int rate, int channels)
{
    if (rate == m_inputRate && channels == m_inputChannels)
        return;
    drain();
    m_inputRate = rate;
    m_inputChannels = channels;
    if (rate != m_outputRate) {
        QString reason;
        m_resampler = Resampler::create(rate, m_outputRate, m_outputChannels, &reason);
    }
}

void FormatConverter::drain()
{
    if (!m_resampler)
        return;
    m_floatOut.resize(size_t(Capacity) * size_t(m_outputChannels));
    for (;;) {
        const qint64 made = m_resampler->drain(m_floatOut.data(), Capacity);
        if (made <= 0)
            break;
        appendResampled(made);
    }
    m_resampler.reset();
}

// Makes room for `frames` more samples per channel at the end of m_pending
// and answers where they go. Written in place rather than pushed one by one:
// a conversion handles every sample of the stream.
int16_t *FormatConverter::grow(size_t frames)
{
    const size_t at = m_pending.size();
    m_pending.resize(at + frames * size_t(m_outputChannels));
    return m_pending.data() + at;
}

// Appends the first `frames` samples per channel of m_floatOut, the
// resampler's output, as 16-bit samples.
void FormatConverter::appendResampled(qint64 frames)
{
    if (frames <= 0)
        return;
    const size_t values = size_t(frames) * size_t(m_outputChannels);
    int16_t *out = grow(size_t(frames));
    const float *in = m_floatOut.data();
    for (size_t i = 0; i < values; ++i)
        out[i] = toInt16(in[i]);
}

void FormatConverter::take(const unsigned char *audio, size_t bytes)
{
    const auto *in = reinterpret_cast<const int16_t *>(audio);
    const size_t frames = bytes / (sizeof(int16_t) * size_t(m_inputChannels));
    if (frames == 0)
        return;
    const int channels = m_outputChannels;
    if (m_inputRate == m_outputRate && m_inputChannels == channels) {
        m_pending.insert(m_pending.end(), in, in + frames * size_t(channels));
        return;
    }
    // The channels first, then the rate.
    if (!m_resampler) {
        convertChannels(in, frames, m_inputChannels, channels, grow(frames),
                        [](float value) { return int16_t(std::lrint(value)); });
        return;
    }
    m_floatIn.resize(frames * size_t(channels));
    convertChannels(in, frames, m_inputChannels, channels, m_floatIn.data(),
                    [](float value) { return value / 32768.0f; });
    m_floatOut.resize(size_t(Capacity) * size_t(channels));
    qint64 taken = 0;
    while (taken < qint64(frames)) {
        qint64 consumed = 0;
        const qint64 made = m_resampler->process(m_floatIn.data() + taken * channels, qint64(frames) - taken, &consumed,
                                                 m_floatOut.data(), Capacity);
        appendResampled(made);
        taken += consumed;
        if (consumed == 0 && made == 0)
            break;
    }
}

qint64 FormatConverter::handOut(int16_t *out, qint64 frames)
{
    const size_t channels = size_t(m_outputChannels);
    if (channels == 0)
        return 0;
    const qint64 waiting = qint64((m_pending.size() - m_pendingAt) / channels);
    const qint64 count = std::min(waiting, frames);
    if (count <= 0)
        return 0;
    std::memcpy(out, m_pending.data() + m_pendingAt, size_t(count) * channels * sizeof(int16_t));
    m_pendingAt += size_t(count) * channels;
    if (m_pendingAt == m_pending.size()) {
        m_pending.clear();
        m_pendingAt = 0;
    }
    return count;
}
