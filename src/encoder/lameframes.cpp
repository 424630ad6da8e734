#include "encoder/lameframes.h"

#include <algorithm>

namespace {

// Constants of LAME 3.100 (encoder.h, VbrTag.c) for MPEG-1.
constexpr int kEncoderDelay = 576;            // ENCDELAY
constexpr int kPostDelay = 1152;              // POSTDELAY
constexpr int kMdctDelay = 48;                // MDCTDELAY
constexpr int kSamplesNeeded = 1024 + 1152 - 272; // BLKSIZE + frame - FFTOFFSET
constexpr int kLameHeaderBytes = 156;         // LAMEHEADERSIZE

// Follows the counters of lame_encode_buffer() and lame_encode_flush().
class Bookkeeping {
public:
    qint64 frames() const { return m_frames; }

    // lame_encode_buffer_sample_t(): fill the frame buffer, one frame at most per fill.
    void feed(qint64 samples)
    {
        while (samples > 0) {
            const int produced = int(std::min<qint64>(samples, LameFrames::kSamplesPerFrame));
            samples -= produced;
            m_bufferFill += produced;
            m_toEncode += produced;
            if (m_bufferFill >= kSamplesNeeded) {
                ++m_frames;
                m_bufferFill -= LameFrames::kSamplesPerFrame;
                m_toEncode -= LameFrames::kSamplesPerFrame;
            }
        }
    }

    // lame_encode_flush(): pad with silence until the last real sample is in a frame.
    void flush()
    {
        const int samplesToEncode = int(m_toEncode - kPostDelay);
        int padding = LameFrames::kSamplesPerFrame - samplesToEncode % LameFrames::kSamplesPerFrame;
        if (padding < 576)
            padding += LameFrames::kSamplesPerFrame;
        qint64 framesLeft = (samplesToEncode + padding) / LameFrames::kSamplesPerFrame;
        while (framesLeft > 0) {
            const qint64 before = m_frames;
            const int bunch = std::clamp(kSamplesNeeded - int(m_bufferFill), 1, LameFrames::kSamplesPerFrame);
            feed(bunch);
            if (m_frames != before)
                --framesLeft;
        }
    }

private:
    qint64 m_bufferFill = kEncoderDelay - kMdctDelay;
    qint64 m_toEncode = kEncoderDelay + kPostDelay;
    qint64 m_frames = 0;
};

} // namespace

qint64 LameFrames::audioFrames(qint64 inputFrames, int blockFrames)
{
    if (inputFrames <= 0 || blockFrames <= 0)
        return 0;
    Bookkeeping lame;
    for (qint64 left = inputFrames; left > 0; left -= blockFrames)
        lame.feed(std::min<qint64>(left, blockFrames));
    lame.flush();
    return lame.frames();
}

bool LameFrames::headerFrameFits(int kbps, int outputRate, int channels)
{
    const int frameBytes = 144000 * kbps / outputRate;
    const int sideInfoBytes = 4 + (channels == 1 ? 17 : 32);
    return frameBytes >= sideInfoBytes + kLameHeaderBytes && frameBytes <= 2880;
}
