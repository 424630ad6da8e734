#include "engine/gaplesstrim.h"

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
    if (!known() || headerFrames <= frames || samplesPerFrame <= 0)
        return scanned;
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

qint64 convertedSampleCount(qint64 converted, qint64 raw, qint64 scanned)
{
    return std::max<qint64>(1, converted - std::max<qint64>(0, raw - scanned));
}
