/*
 * Cuts, mixes and resamples interleaved 16-bit audio before handing it to another WavSink. open()
 * works out the output rate, channel count and shaped length, and opens the sink behind with them.
 * write() keeps a running input position to drop frames outside the span, turns the rest into
 * floats kBlock frames at a time, mixes stereo to mono in place, and passes them through convert()
 * and put(), which round back to 16 bits. commit() drains what the resampler still holds before
 * committing the sink behind, so it comes after the last write.
 */
#include "engine/shapingwavsink.h"

#include "core/resampler.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 kBlock = 16384; // samples per channel shaped at a time
}

qint64 WavShaping::spanFrames(qint64 frames) const
{
    // Example: for 1000 frames with first 200, a count of 500 gives 500, a count of 900 gives the
    // 800 left, and a first past the end gives 0.
    const qint64 from = std::clamp<qint64>(first, 0, std::max<qint64>(frames, 0));
    const qint64 left = std::max<qint64>(frames, 0) - from;
    return count < 0 ? left : std::min(count, left);
}

qint64 WavShaping::outputFrames(qint64 frames, int inputRate) const
{
    const qint64 span = spanFrames(frames);
    const int out = outputRate(inputRate);
    return out == inputRate ? span : Resampler::outputFrames(span, inputRate, out);
}

ShapingWavSink::ShapingWavSink(std::unique_ptr<WavSink> into, WavShaping shaping)
    : m_into(std::move(into)),
      m_shaping(shaping)
{
}

ShapingWavSink::~ShapingWavSink() = default;

bool ShapingWavSink::open(const QString &target, int rate, int channels, qint64 frames, QString *reason)
{
    m_inputChannels = channels;
    m_channels = m_shaping.outputChannels(channels);
    m_position = 0;
    const qint64 first = std::max<qint64>(m_shaping.first, 0);
    // An open-ended span gets an end that no position reaches.
    m_end = m_shaping.count < 0 ? INT64_MAX : first + m_shaping.count;
    const int outRate = m_shaping.outputRate(rate);
    m_resampler.reset();
    if (outRate != rate) {
        // The resampler is built for the output channel count, because the mono mix happens before
        // it.
        m_resampler = Resampler::create(rate, outRate, m_channels, reason);
        if (!m_resampler)
            return false;
        m_converted.resize(size_t(kBlock * m_channels));
    }
    return m_into->open(target, outRate, m_channels, m_shaping.outputFrames(frames, rate), reason);
}

bool ShapingWavSink::write(const int16_t *samples, qint64 count, QString *reason)
{
    // The part of [m_position, m_position + count) that lies in the span.
    const qint64 first = std::max<qint64>(m_shaping.first, 0);
    // Example: first 100 and count 50 give m_end 150; at position 80 a write of 100 frames gives
    // begin 20 and end 70, so 50 frames are kept.
    const qint64 begin = std::clamp<qint64>(first - m_position, 0, count);
    const qint64 end = std::clamp<qint64>(m_end - m_position, begin, count);
    // The position moves by the whole chunk, cut or not, so the next call measures from the right
    // place.
    m_position += count;
    samples += begin * m_inputChannels;
    count = end - begin;
    if (count <= 0)
        return true;
    if (!m_resampler && m_channels == m_inputChannels) // a cut alone changes no sample
        return m_into->write(samples, count, reason);
    for (qint64 done = 0; done < count;) {
        const qint64 n = std::min(kBlock, count - done);
        // As a 16-bit WAV file is read back: each sample over 32768.
        m_block.resize(size_t(n * m_inputChannels));
        const int16_t *in = samples + done * m_inputChannels;
        for (qint64 i = 0; i < n * m_inputChannels; ++i)
            m_block[size_t(i)] = float(in[i]) * (1.0f / 32768.0f);
        // Mixing in place works because frame i reads entries 2i and 2i+1, which are never
        // overwritten before they are read.
        if (m_channels == 1 && m_inputChannels == 2) {
            for (qint64 i = 0; i < n; ++i)
                m_block[size_t(i)] = 0.5f * (m_block[size_t(2 * i)] + m_block[size_t(2 * i + 1)]);
        }
        if (!convert(n, reason))
            return false;
        done += n;
    }
    return true;
}

bool ShapingWavSink::convert(qint64 count, QString *reason)
{
    if (!m_resampler)
        return put(m_block.data(), count, reason);
    for (qint64 taken = 0; taken < count;) {
        qint64 consumed = 0;
        const qint64 made = m_resampler->process(m_block.data() + taken * m_channels, count - taken, &consumed,
                                                 m_converted.data(), kBlock);
        if (made > 0 && !put(m_converted.data(), made, reason))
            return false;
        // If nothing was consumed and nothing was made, the loop would otherwise spin forever.
        if (consumed == 0 && made == 0)
            break;
        taken += consumed;
    }
    return true;
}

bool ShapingWavSink::put(const float *samples, qint64 count, QString *reason)
{
    m_pcm.resize(size_t(count * m_channels));
    for (qint64 i = 0; i < count * m_channels; ++i)
        m_pcm[size_t(i)] = int16_t(std::clamp(std::lrint(double(samples[i]) * 32768.0), -32768L, 32767L));
    return m_into->write(m_pcm.data(), count, reason);
}

bool ShapingWavSink::commit(QString *reason)
{
    if (m_resampler) {
        // The resampler holds samples back, and they come out only here, before the sink behind is
        // committed.
        while (const qint64 made = m_resampler->drain(m_converted.data(), kBlock)) {
            if (!put(m_converted.data(), made, reason))
                return false;
        }
    }
    return m_into->commit(reason);
}
