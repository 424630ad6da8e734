#include "encoder/lameframes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Constants of LAME 3.100 (encoder.h, VbrTag.c) for MPEG-1.
constexpr int kEncoderDelay = 576;            // ENCDELAY
constexpr int kPostDelay = 1152;              // POSTDELAY
constexpr int kMdctDelay = 48;                // MDCTDELAY
constexpr int kSamplesNeeded = 1024 + 1152 - 272; // BLKSIZE + frame - FFTOFFSET
constexpr int kLameHeaderBytes = 156;         // LAMEHEADERSIZE

// The LAME tag, after the Xing header's fields: where its fields lie from its start.
constexpr int kPeakAt = 11;       // 32 bits, big-endian
constexpr int kRadioGainAt = 15;  // 16 bits: name, originator, sign, 0.1 dB
constexpr int kTagCrcAt = 34;     // CRC-16 of the frame up to here
constexpr int kLameTagBytes = 36;

// CRC-16 with the polynomial 0x8005, reflected, from 0: the LAME tag's.
quint16 crc16(const unsigned char *data, qint64 bytes)
{
    quint16 crc = 0;
    for (qint64 i = 0; i < bytes; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// Where the LAME tag begins in a Xing/Info header frame, or -1.
qint64 lameTagAt(const unsigned char *frame, qint64 bytes)
{
    if (bytes < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0)
        return -1;
    const bool mpeg1 = (frame[1] & 0x18) == 0x18;
    const bool mono = (frame[3] & 0xC0) == 0xC0;
    const qint64 xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (xing + 8 > bytes
        || (std::memcmp(frame + xing, "Xing", 4) != 0 && std::memcmp(frame + xing, "Info", 4) != 0))
        return -1;
    const unsigned char flags = frame[xing + 7];
    const qint64 tag = xing + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0)
        + ((flags & 8) ? 4 : 0);
    if (tag + kLameTagBytes > bytes || std::memcmp(frame + tag, "LAME", 4) != 0)
        return -1;
    return tag;
}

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

bool LameFrames::writeReplayGain(unsigned char *frame, qint64 bytes, double gainDb, double peak)
{
    const qint64 tag = lameTagAt(frame, bytes);
    if (tag < 0)
        return false;
    const auto peakValue = quint32(std::lround(std::clamp(peak, 0.0, 255.0) * double(1 << 23)));
    for (int i = 0; i < 4; ++i)
        frame[tag + kPeakAt + i] = (unsigned char)(peakValue >> (24 - 8 * i));
    const int tenths = int(std::clamp<long>(std::lround(gainDb * 10.0), -0x1FE, 0x1FE));
    // Name code 1 (radio, that is track gain), originator 3 (set automatically).
    const quint16 field = quint16(0x2000 | 0x0C00 | (tenths < 0 ? 0x200 : 0) | std::abs(tenths));
    frame[tag + kRadioGainAt] = (unsigned char)(field >> 8);
    frame[tag + kRadioGainAt + 1] = (unsigned char)(field & 0xFF);
    const quint16 crc = crc16(frame, tag + kTagCrcAt);
    frame[tag + kTagCrcAt] = (unsigned char)(crc >> 8);
    frame[tag + kTagCrcAt + 1] = (unsigned char)(crc & 0xFF);
    return true;
}
