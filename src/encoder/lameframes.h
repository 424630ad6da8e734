#pragma once

#include <QtGlobal>

#include <vector>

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

// What the encoder needs to know of one MPEG-1 Layer III frame that LAME made.
namespace LameFrames {

struct FrameInfo {
    int bytes = 0; // the whole frame
    int kbps = 0;
    int mainDataStart = 0; // from the frame's first byte: after the header, the CRC and the side information
    int mainDataBegin = 0; // how far before its own frame the frame's main data begins, in bytes
    int mainDataBytes = 0; // the bytes its granules' Huffman data and scale factors take (part2_3_length)
};

// The frame at `data` (at least `available` bytes), or bytes == 0 when it is
// not an MPEG-1 Layer III frame that fits.
FrameInfo readFrame(const unsigned char *data, qint64 available);

// Whether the frame at `frame` carries a CRC (which covers its side information).
inline bool hasCrc(const unsigned char *frame)
{
    return (frame[1] & 1) == 0;
}

// Sets the main_data_begin field of the frame at `frame` (0-511), in its side information.
void setMainDataBegin(unsigned char *frame, int bytes);

// The size of the frame whose header is `header` with its bitrate index
// changed to `bitrateIndex` (1-14).
int frameBytesAt(const unsigned char *header, int bitrateIndex);

// Sums up the audio frames of a stream that is put together from the frames
// of several LAME encodings, as LAME sums up its own while it writes them: the
// count, the bytes, the music CRC and the seek table of the Xing/LAME header.
class StreamSummary {
public:
    StreamSummary();
    void addFrame(const unsigned char *frame, int bytes, int kbps);
    qint64 frames() const { return m_frames; }

    // Turns `frame`, the header frame LAME made for an encoding at the same
    // settings, into the header frame of this stream: its frame and byte
    // counts, seek table, padding (for `samples` input samples after LAME's
    // delay), music length and both CRCs. `lastFrame` is the stream's last
    // audio frame, whose mode extension LAME copies into the header. False
    // when `frame` holds no Xing/LAME header.
    bool completeHeaderFrame(unsigned char *frame, int frameBytes, qint64 samples,
                             const unsigned char *lastFrame) const;

private:
    qint64 m_frames = 0;
    qint64 m_bytes = 0;
    quint16 m_crc = 0;
    // LAME's seek table: running bitrate sums kept at every `m_want`th frame,
    // thinned out by half whenever its 400 places are full.
    std::vector<int> m_bag;
    int m_pos = 0;
    int m_want = 1;
    int m_seen = 0;
    int m_sum = 0;
};

// LAME's CRC-16 (polynomial 0x8005, bits reversed) as used for the music CRC
// and the CRC of the LAME tag.
quint16 crc16(quint16 crc, const unsigned char *data, qint64 bytes);

} // namespace LameFrames
