#pragma once

#include <QtGlobal>

// The frame arithmetic of LAME 3.100 for MPEG-1 Layer III, so that the number
// of frames an encoding produces is known before it starts.
//
// LAME delays the signal by 576 samples, pads the end so the last real sample
// can be decoded (at least 576 samples more, up to a whole frame). The count
// is worked out by following LAME's own sample bookkeeping over the same calls
// the encoder makes, which costs one step per frame and no audio. LAME is
// always given audio at the output rate: the encoder resamples before it.
namespace LameFrames {

constexpr int kSamplesPerFrame = 1152; // MPEG-1 Layer III

// Audio frames (the Xing/LAME header frame not included) that LAME writes for
// `inputFrames` samples at the output rate, handed over in calls of
// `blockFrames` samples (the last call shorter), then flushed.
qint64 audioFrames(qint64 inputFrames, int blockFrames);

// Whether LAME writes its Xing/LAME header frame ("Info" for constant bitrate):
// it does when the header fits into one frame of the stream's own bitrate.
bool headerFrameFits(int kbps, int outputRate, int channels);

// With a variable bitrate LAME writes its header into a frame of this bitrate.
constexpr int kVbrHeaderKbps = 128;

} // namespace LameFrames
