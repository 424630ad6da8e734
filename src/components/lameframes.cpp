#include "lameframes.h"

#include <algorithm>
#include <cmath>

namespace {

// Constants of LAME 3.100 (encoder.h, VbrTag.c) for MPEG-1.
constexpr int kEncoderDelay = 576;            // ENCDELAY
constexpr int kPostDelay = 1152;              // POSTDELAY
constexpr int kMdctDelay = 48;                // MDCTDELAY
constexpr int kSamplesNeeded = 1024 + 1152 - 272; // BLKSIZE + frame - FFTOFFSET
constexpr int kResamplerReach = 16;           // filter_l - filter_l / 2 of the resampler
constexpr int kLameHeaderBytes = 156;         // LAMEHEADERSIZE

// LAME's isResamplingNecessary(): rates within 0.05 % count as equal.
bool resamples(int inputRate, int outputRate)
{
    const int low = int(float(outputRate) * 0.9995f);
    const int high = int(float(outputRate) * 1.0005f);
    return inputRate < low || high < inputRate;
}

// Follows the counters of lame_encode_buffer() and lame_encode_flush().
class Bookkeeping {
public:
    Bookkeeping(int inputRate, int outputRate)
        : m_resampling(resamples(inputRate, outputRate)),
          m_ratio(double(inputRate) / double(outputRate))
    {
    }

    qint64 frames() const { return m_frames; }

    // lame_encode_buffer_sample_t(): fill the frame buffer, one frame at most per fill.
    void feed(qint64 samples)
    {
        while (samples > 0) {
            const int len = int(std::min<qint64>(samples, 1 << 30));
            int used = 0;
            int produced = 0;
            if (m_resampling) {
                produced = resampleFill(len, &used);
            } else {
                produced = used = std::min(LameFrames::kSamplesPerFrame, len);
            }
            if (used <= 0 && produced <= 0)
                return; // cannot happen with LAME's resampler; never loop for ever
            samples -= used;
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
        int samplesToEncode = int(m_toEncode - kPostDelay);
        if (m_resampling)
            samplesToEncode = int(samplesToEncode + 16.0 / m_ratio);
        int padding = LameFrames::kSamplesPerFrame - samplesToEncode % LameFrames::kSamplesPerFrame;
        if (padding < 576)
            padding += LameFrames::kSamplesPerFrame;
        qint64 framesLeft = (samplesToEncode + padding) / LameFrames::kSamplesPerFrame;
        const double ratio = m_resampling ? m_ratio : 1.0;
        while (framesLeft > 0) {
            const qint64 before = m_frames;
            int bunch = kSamplesNeeded - int(m_bufferFill);
            bunch = int(bunch * ratio);
            bunch = std::clamp(bunch, 1, LameFrames::kSamplesPerFrame);
            feed(bunch);
            if (m_frames != before)
                --framesLeft;
        }
    }

private:
    // fill_buffer_resample(): how many output samples one call makes from `len`
    // input samples, and how many of those it consumes. Output k lies at input
    // time k * ratio - itime and needs the input up to kResamplerReach past it.
    int resampleFill(int len, int *used)
    {
        const auto inputIndex = [this](int k) { return int(std::floor(k * m_ratio - m_itime)); };
        const auto lacksInput = [&](int k) { return kResamplerReach + inputIndex(k) >= len; };
        constexpr int desired = LameFrames::kSamplesPerFrame;

        const double estimate = std::ceil((len - kResamplerReach + m_itime) / m_ratio);
        int k = int(std::clamp(estimate - 2.0, 0.0, double(desired)));
        while (k > 0 && lacksInput(k - 1))
            --k;
        while (k < desired && !lacksInput(k))
            ++k;

        const int lastIndex = k < desired ? inputIndex(k) : inputIndex(desired - 1);
        *used = std::min(len, kResamplerReach + lastIndex);
        m_itime += *used - k * m_ratio;
        return k;
    }

    bool m_resampling;
    double m_ratio;
    double m_itime = 0;
    qint64 m_bufferFill = kEncoderDelay - kMdctDelay;
    qint64 m_toEncode = kEncoderDelay + kPostDelay;
    qint64 m_frames = 0;
};

} // namespace

qint64 LameFrames::audioFrames(qint64 inputFrames, int inputRate, int outputRate, int blockFrames)
{
    if (inputFrames <= 0 || inputRate <= 0 || outputRate <= 0 || blockFrames <= 0)
        return 0;
    Bookkeeping lame(inputRate, outputRate);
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
