/*
 * Works out how many samples per channel reading hands out, from the header's counts and delays
 * read through libmpg123, and from a running tally of format stretches. GaplessTrim corrects the
 * scan's count for files cut short; StretchCount is fed frame() and newFormat() as frames arrive,
 * then end() once, before sampleCount() is asked.
 */
#include "engine/gaplesstrim.h"

#include "core/resampler.h"

#include <mpg123.h>

#include <algorithm>

GaplessTrim GaplessTrim::read(mpg123_handle_struct *handle)
{
    GaplessTrim trim;
    trim.headerFrames = mpg123_framelength(handle);
    trim.headerSamples = mpg123_length(handle);
    double unusedValue = 0.0;
    mpg123_getstate(handle, MPG123_ENC_DELAY, &trim.encoderDelay, &unusedValue);
    mpg123_getstate(handle, MPG123_DEC_DELAY, &trim.decoderDelay, &unusedValue);
    return trim;
}

qint64 GaplessTrim::sampleCount(qint64 frames, int samplesPerFrame, qint64 scanned) const
{
    // The scan's count stands when the delays are unknown or the file holds every frame the header
    // counts.
    if (!known() || headerFrames <= frames || samplesPerFrame <= 0)
        return scanned;
    // For example, 100 frames of 1152 with delays 576 and 529 give 114095, capped at
    // headerSamples.
    const qint64 present = frames * samplesPerFrame - encoderDelay - decoderDelay;
    return std::clamp<qint64>(present, 0, std::max<qint64>(headerSamples, 0));
}

bool GaplessTrim::fitsFrames(qint64 frames, int samplesPerFrame, qint64 samples) const
{
    const qint64 frameSamples = frames * samplesPerFrame;
    if (!known())
        return samples == frameSamples;
    return headerFrames == frames && leadingSamples() + samples <= frameSamples;
}

// The first frame, already read, opens the stretch: m_frames starts at 1 with its samples.
StretchCount::StretchCount(Format output, int samplesPerFrame, int agreeingFrames)
    : m_output(output),
      m_accepted(output),
      m_current(output),
      m_agreeingFrames(agreeingFrames),
      m_samples(samplesPerFrame),
      m_frames(1)
{
}

void StretchCount::frame(int samples)
{
    m_samples += samples;
    ++m_frames;
}

void StretchCount::newFormat(Format format)
{
    endStretch();
    m_current = format;
}

void StretchCount::end()
{
    endStretch();
}

void StretchCount::endStretch()
{
    // A new format is accepted only after a stretch of at least m_agreeingFrames.
    if (!(m_current == m_accepted) && m_frames >= m_agreeingFrames)
        m_accepted = m_current;
    if (m_current == m_accepted)
        m_converted += m_accepted.rate == m_output.rate
            ? m_samples
            : Resampler::outputFrames(m_samples, int(m_accepted.rate), int(m_output.rate));
    else
        m_junkFrames += m_frames;
    // Every stretch counts raw, junk included, so trimming is measured against the scan.
    m_raw += m_samples;
    m_samples = 0;
    m_frames = 0;
}

qint64 StretchCount::sampleCount(qint64 scanned) const
{
    // For example, raw 10000 and scanned 8895 mean 1105 trimmed; converted 9000 gives 7895.
    return std::max<qint64>(1, m_converted - std::max<qint64>(0, m_raw - scanned));
}
