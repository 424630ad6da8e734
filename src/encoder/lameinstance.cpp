/*
 * Builds and configures LAME instances and hands them interleaved float samples; makeLame() must
 * succeed before encodeInterleaved() is used.
 */
#include "encoder/lameinstance.h"

#include "encoder/encodejob.h"

#include <algorithm>
#include <cmath>

LamePtr makeLame(int channels, const EncodePlan &plan, bool headerFrame)
{
    const int outputRate = plan.outputRate;
    LamePtr lame(lame_init());
    if (!lame)
        return nullptr;
    // The input and output rates are equal, so LAME does no resampling.
    lame_set_in_samplerate(lame.get(), outputRate);
    lame_set_num_channels(lame.get(), channels);
    lame_set_out_samplerate(lame.get(), outputRate);
    // A VBR quality of 0 or more selects VBR and plan.kbps is not set; otherwise LAME runs at
    // constant bitrate plan.kbps.
    if (plan.vbrQuality >= 0) {
        lame_set_VBR(lame.get(), vbr_default);
        lame_set_VBR_q(lame.get(), plan.vbrQuality);
    } else {
        lame_set_VBR(lame.get(), vbr_off);
        lame_set_brate(lame.get(), plan.kbps);
    }
    if (plan.quality >= 0)
        lame_set_quality(lame.get(), plan.quality);
    if (plan.mono)
        lame_set_mode(lame.get(), MONO);
    lame_set_bWriteVbrTag(lame.get(), headerFrame ? 1 : 0);
    lame_set_write_id3tag_automatic(lame.get(), 0);
    lame_set_errorf(lame.get(), nullptr);
    lame_set_debugf(lame.get(), nullptr);
    lame_set_msgf(lame.get(), nullptr);
    // On failure the LamePtr goes out of scope and closes the instance.
    if (lame_init_params(lame.get()) < 0)
        return nullptr;
    return lame;
}

void fitFullScale(float *samples, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        // std::clamp passes NaN through unchanged, so NaN is tested first; infinities clamp to
        // plus or minus 1.
        samples[i] = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    }
}

int encodeInterleaved(lame_global_flags *lame, int channels, const float *samples, int frames, unsigned char *mp3,
                      int capacity)
{
    return channels == 2 ? lame_encode_buffer_interleaved_ieee_float(lame, samples, frames, mp3, capacity)
                         : lame_encode_buffer_ieee_float(lame, samples, samples, frames, mp3, capacity);
}
