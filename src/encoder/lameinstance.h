#pragma once

#include <lame/lame.h>

#include <cstddef>
#include <memory>

struct EncodePlan;

struct LameDeleter {
    void operator()(lame_global_flags *lame) const { lame_close(lame); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameDeleter>;

// A LAME instance for MPEG-1 Layer III, with the Xing/LAME header where the
// output can be gone back over (`headerFrame`), without any into a pipe: constant
// bitrate at LAME's default quality, as the lame command uses for -b, unless
// the plan asks for VBR, another quality or mono. It gets its input at the
// output rate already: LAME's own resampler is not used. Never an ID3 tag.
// Null when LAME refuses the settings.
LamePtr makeLame(int channels, const EncodePlan &plan, bool headerFrame);

// Float WAV files may hold samples beyond full scale, infinities and NaN. LAME
// takes floats in [-1, 1] only: beyond that its psychoacoustic model asserts
// and ends the whole program. Louder samples are clipped, as any conversion to
// integer samples would clip them; what is not a number becomes silence.
void fitFullScale(float *samples, size_t count);

// Hands `frames` interleaved frames of `channels` channels to LAME; answers
// LAME's result (bytes made, or a negative error).
int encodeInterleaved(lame_global_flags *lame, int channels, const float *samples, int frames, unsigned char *mp3,
                      int capacity);
