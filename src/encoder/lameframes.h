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

// Writes a track's ReplayGain into the LAME tag of the header frame `frame`
// (`bytes` long, as lame_get_lametag_frame() made it) as LAME does when it
// analyses: the "Radio Replay Gain" field (set automatically, 0.1 dB steps,
// within +-51.0 dB) and the peak (1.0 full scale as 2^23), then the tag's CRC
// anew. False when the frame holds no LAME tag.
bool writeReplayGain(unsigned char *frame, qint64 bytes, double gainDb, double peak);

} // namespace LameFrames
