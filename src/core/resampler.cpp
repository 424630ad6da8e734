#include "core/resampler.h"

#include <soxr.h>

#include <algorithm>

qint64 Resampler::outputFrames(qint64 inputFrames, int inputRate, int outputRate)
{
    if (inputFrames <= 0 || inputRate <= 0 || outputRate <= 0)
        return 0;
    // Exact in integers: 2^63 / 48000 leaves room for far longer files than any WAV holds.
    // Some audio never becomes none.
    return std::max<qint64>(1, (inputFrames * outputRate + inputRate / 2) / inputRate);
}

std::unique_ptr<Resampler> Resampler::create(int inputRate, int outputRate, int channels, QString *reason)
{
    if (inputRate <= 0 || outputRate <= 0 || channels <= 0) {
        *reason = QStringLiteral("the sample rate cannot be converted");
        return nullptr;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the encoder already runs beside the user interface, and more
    // threads would take the other core for a few per cent of the work.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t converter = soxr_create(inputRate, outputRate, unsigned(channels), &error, &io, &quality, &runtime);
    if (error || !converter) {
        soxr_delete(converter);
        *reason = QStringLiteral("the sample rate cannot be converted (%1)")
                      .arg(QString::fromUtf8(error ? error : "no resampler"));
        return nullptr;
    }
    std::unique_ptr<Resampler> resampler(new Resampler);
    resampler->m_soxr = converter;
    resampler->m_inputRate = inputRate;
    resampler->m_outputRate = outputRate;
    resampler->m_channels = channels;
    return resampler;
}

Resampler::~Resampler()
{
    soxr_delete(m_soxr);
}

qint64 Resampler::process(const float *in, qint64 count, qint64 *consumed, float *out, qint64 capacity)
{
    *consumed = 0;
    if (count <= 0 || capacity <= 0)
        return 0;
    size_t used = 0;
    size_t made = 0;
    if (soxr_process(m_soxr, in, size_t(count), &used, out, size_t(capacity), &made))
        return 0; // only misuse fails here; the stream then comes out short and padded
    m_consumed += qint64(used);
    *consumed = qint64(used);
    // libsoxr's output lags its input by the filter's length, so this limit only
    // guards the exact total; it never cuts audio in the middle of a stream.
    const qint64 allowed = outputFrames(m_consumed, m_inputRate, m_outputRate) - m_written;
    const qint64 frames = std::clamp<qint64>(qint64(made), 0, allowed);
    m_written += frames;
    return frames;
}

qint64 Resampler::drain(float *out, qint64 capacity)
{
    const qint64 left = outputFrames(m_consumed, m_inputRate, m_outputRate) - m_written;
    if (left <= 0 || capacity <= 0)
        return 0; // anything libsoxr still holds is past the end
    const qint64 wanted = std::min(left, capacity);
    qint64 frames = 0;
    if (!m_soxrDrained) {
        size_t made = 0;
        if (soxr_process(m_soxr, nullptr, 0, nullptr, out, size_t(wanted), &made) || made == 0)
            m_soxrDrained = true;
        frames = std::min<qint64>(qint64(made), wanted);
    }
    if (m_soxrDrained && frames == 0) {
        // libsoxr ended a frame short of the rounded length.
        frames = wanted;
        std::fill(out, out + frames * m_channels, 0.0f);
    }
    m_written += frames;
    return frames;
}
