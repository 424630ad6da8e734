/*
 * Predicts and patches LAME's MPEG-1 Layer III output without running the encoder. Bookkeeping
 * replays the sample counters of LAME's buffer and flush calls, so audioFrames() gets the frame
 * count in one step per frame. readFrame() and setMainDataBegin() read and rewrite frame headers
 * and side information. StreamSummary gathers the byte count, music CRC and seek table over audio
 * frames added in stream order, and completeHeaderFrame() writes them into an existing Xing/LAME
 * header frame, recomputing the tag CRC last. writeReplayGain() edits a header frame in place the
 * same way, after lameTagAt() has found its LAME tag.
 */
#include "encoder/lameframes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Constants of LAME 3.100 (encoder.h, VbrTag.c) for MPEG-1.
constexpr int kEncoderDelay = 576;                // ENCDELAY
constexpr int kPostDelay = 1152;                  // POSTDELAY
constexpr int kMdctDelay = 48;                    // MDCTDELAY
constexpr int kSamplesNeeded = 1024 + 1152 - 272; // BLKSIZE + frame - FFTOFFSET
constexpr int kLameHeaderBytes = 156;             // LAMEHEADERSIZE

// The LAME tag, after the Xing header's fields: where its fields lie from its start.
constexpr int kPeakAt = 11;      // 32 bits, big-endian
constexpr int kRadioGainAt = 15; // 16 bits: name, originator, sign, 0.1 dB
constexpr int kTagCrcAt = 34;    // CRC-16 of the frame up to here
constexpr int kLameTagBytes = 36;

// Where the LAME tag begins in a Xing/Info header frame, or -1.
qint64 lameTagAt(const unsigned char *frame, qint64 bytes)
{
    if (bytes < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0)
        return -1;
    const bool mpeg1 = (frame[1] & 0x18) == 0x18;
    const bool mono = (frame[3] & 0xC0) == 0xC0;
    // The Xing or Info header sits right after the 4-byte header and the side information: 32
    // bytes for MPEG-1 stereo and 17 for mono, so it starts at byte 36 or 21.
    const qint64 xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (xing + 8 > bytes || (std::memcmp(frame + xing, "Xing", 4) != 0 && std::memcmp(frame + xing, "Info", 4) != 0))
        return -1;
    const unsigned char flags = frame[xing + 7];
    // Each optional Xing field is there only when its flag bit is set: the frame and byte counts
    // take 4 bytes each, the seek table 100 and the quality 4. With all four flags set, the LAME
    // tag begins 120 bytes after the Xing start.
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
            // Worked trace: the fill starts at 528. A first 1152 samples bring it to 1680, below
            // 1904, so no frame is made. The next 1152 bring it to 2832, one frame is made and
            // 1680 remain.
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
        // Trace for a single 1152-sample call: m_toEncode is 2880, so 1728 samples are owed. The
        // padding of 1152 - 576 = 576 keeps at least 576, framesLeft is 2304 / 1152 = 2, and the
        // loop feeds 224 and then 1152 samples of silence to make the two frames.
        const int samplesToEncode = int(m_toEncode - kPostDelay);
        int padding = LameFrames::kSamplesPerFrame - samplesToEncode % LameFrames::kSamplesPerFrame;
        if (padding < 576)
            padding += LameFrames::kSamplesPerFrame;
        qint64 framesLeft = (samplesToEncode + padding) / LameFrames::kSamplesPerFrame;
        while (framesLeft > 0) {
            const qint64 before = m_frames;
            // Feeds just enough to complete the next frame, at least one sample and at most a
            // frame, and counts down only when a frame actually came out.
            const int bunch = std::clamp(kSamplesNeeded - int(m_bufferFill), 1, LameFrames::kSamplesPerFrame);
            feed(bunch);
            if (m_frames != before)
                --framesLeft;
        }
    }

private:
    // Starts as LAME does: the encoder delay less the MDCT delay already sits in the buffer, and
    // the delay plus the post delay are still owed.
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
    // Uses the same call sizes as the encoder, full blocks with a shorter last one, because where
    // the calls split decides when frames come out.
    for (qint64 left = inputFrames; left > 0; left -= blockFrames)
        lame.feed(std::min<qint64>(left, blockFrames));
    lame.flush();
    return lame.frames();
}

bool LameFrames::headerFrameFits(int kbps, int outputRate, int channels)
{
    // Frame size in bytes without padding. At 128 kbps and 44100 Hz that is 417 bytes, room for 36
    // + 156. At 32 kbps and 48000 Hz it is 96, and the header does not fit.
    const int frameBytes = 144000 * kbps / outputRate;
    const int sideInfoBytes = 4 + (channels == 1 ? 17 : 32);
    return frameBytes >= sideInfoBytes + kLameHeaderBytes && frameBytes <= 2880;
}

bool LameFrames::writeReplayGain(unsigned char *frame, qint64 bytes, double gainDb, double peak)
{
    const qint64 tag = lameTagAt(frame, bytes);
    if (tag < 0)
        return false;
    // Stored as fixed point with 23 fraction bits, so 1.0 becomes 8388608; clamping at 255 keeps
    // the product within 32 bits.
    const auto peakValue = quint32(std::lround(std::clamp(peak, 0.0, 255.0) * double(1 << 23)));
    for (int i = 0; i < 4; ++i)
        frame[tag + kPeakAt + i] = (unsigned char)(peakValue >> (24 - 8 * i));
    // Tenths of a dB, held to 9 bits (510 is 51.0 dB), with the sign in its own bit. For example,
    // -6.3 dB gives 63 with the sign bit set, so the field is 0x2E3F.
    const int tenths = int(std::clamp<long>(std::lround(gainDb * 10.0), -0x1FE, 0x1FE));
    // Name code 1 (radio, that is track gain), originator 3 (set automatically).
    const quint16 field = quint16(0x2000 | 0x0C00 | (tenths < 0 ? 0x200 : 0) | std::abs(tenths));
    frame[tag + kRadioGainAt] = (unsigned char)(field >> 8);
    frame[tag + kRadioGainAt + 1] = (unsigned char)(field & 0xFF);
    // The tag CRC covers every byte before it, so it must be redone after the fields above change.
    const quint16 crc = crc16(0, frame, tag + kTagCrcAt);
    frame[tag + kTagCrcAt] = (unsigned char)(crc >> 8);
    frame[tag + kTagCrcAt + 1] = (unsigned char)(crc & 0xFF);
    return true;
}

namespace {

constexpr int kSeekTableSize = 400; // LAME's own
constexpr int kTocEntries = 100;
// Bitrate in kbit/s by the header's 4-bit index. Index 0 and index 15 have no size here, and
// readFrame() rejects both.
constexpr std::array<int, 15> kKbps = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int, 3> kRates = {44100, 48000, 32000};

// Table for the reflected CRC-16 with polynomial 0xA001, one entry per byte value, built at
// compile time.
constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        table[size_t(i)] = crc;
    }
    return table;
}
constexpr std::array<quint16, 256> kCrcTable = makeCrcTable();

void putBigEndian(unsigned char *at, quint32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        at[i] = static_cast<unsigned char>(value & 0xFF);
}

} // namespace

quint16 LameFrames::crc16(quint16 crc, const unsigned char *data, qint64 bytes)
{
    for (qint64 i = 0; i < bytes; ++i)
        crc = quint16((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

int LameFrames::frameBytesAt(const unsigned char *header, int bitrateIndex)
{
    // The padding bit adds one byte: 128 kbps at 44100 Hz with padding gives 417 + 1 = 418 bytes.
    return 144000 * kKbps[size_t(bitrateIndex)] / kRates[size_t((header[2] >> 2) & 3)] + ((header[2] >> 1) & 1);
}

LameFrames::FrameInfo LameFrames::readFrame(const unsigned char *data, qint64 available)
{
    FrameInfo frame;
    // Masks out only the protection bit, so frames are accepted with or without a CRC.
    if (available < 4 || data[0] != 0xFF || (data[1] & 0xFE) != 0xFA)
        return frame;
    const int bitrateIndex = data[2] >> 4;
    const int rateIndex = (data[2] >> 2) & 3;
    if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return frame;
    const bool crc = (data[1] & 1) == 0;
    const bool mono = (data[3] >> 6) == 3;
    const int kbps = kKbps[size_t(bitrateIndex)];
    const int bytes = 144000 * kbps / kRates[size_t(rateIndex)] + ((data[2] >> 1) & 1);
    const int sideInfo = 4 + (crc ? 2 : 0);
    const int mainDataStart = sideInfo + (mono ? 17 : 32);
    if (available < bytes || bytes < mainDataStart)
        return frame;
    frame.bytes = bytes;
    frame.kbps = kbps;
    frame.mainDataStart = mainDataStart;
    frame.mainDataBegin = (data[sideInfo] << 1) | (data[sideInfo + 1] >> 7);
    // part2_3_length: 12 bits at the start of each granule's 59 bits per
    // channel, after main_data_begin, the private bits and scfsi.
    const int channels = mono ? 1 : 2;
    const unsigned char *side = data + sideInfo;
    const auto bits = [side](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i)
            value = (value << 1) | ((side[i / 8] >> (7 - i % 8)) & 1);
        return value;
    };
    int dataBits = 0;
    // The side information starts with 9 bits of main_data_begin, then 5 private bits for mono or
    // 3 for stereo, then 4 scfsi bits per channel. After that come 59-bit blocks per granule and
    // channel, so for stereo the first part2_3_length is at bit 20.
    for (int position = 9 + (mono ? 5 : 3) + 4 * channels, part = 0; part < 2 * channels; ++part, position += 59)
        dataBits += bits(position, 12);
    frame.mainDataBytes = (dataBits + 7) / 8;
    return frame;
}

void LameFrames::setMainDataBegin(unsigned char *frame, int bytes)
{
    const int sideInfo = 4 + (hasCrc(frame) ? 2 : 0);
    // The 9-bit value puts its high 8 bits into the first side-information byte and its lowest bit
    // into the top bit of the next byte, keeping that byte's other 7 bits.
    frame[sideInfo] = static_cast<unsigned char>(bytes >> 1);
    frame[sideInfo + 1] = static_cast<unsigned char>((frame[sideInfo + 1] & 0x7F) | ((bytes & 1) << 7));
}

LameFrames::StreamSummary::StreamSummary() : m_bag(kSeekTableSize)
{
}

void LameFrames::StreamSummary::addFrame(const unsigned char *frame, int bytes, int kbps)
{
    m_crc = crc16(m_crc, frame, bytes);
    m_bytes += bytes;
    ++m_frames;
    // LAME's addVbr(), frame by frame.
    m_sum += kbps;
    if (++m_seen < m_want)
        return;
    if (m_pos < kSeekTableSize) {
        m_bag[size_t(m_pos++)] = m_sum;
        m_seen = 0;
    }
    // When the table is full, it keeps the entries at odd places, halves its fill and from then on
    // stores every 2·m_want frames. After 400 stored entries, 200 remain and only every second
    // frame is stored.
    if (m_pos == kSeekTableSize) {
        for (int i = 1; i < kSeekTableSize; i += 2)
            m_bag[size_t(i / 2)] = m_bag[size_t(i)];
        m_want *= 2;
        m_pos /= 2;
    }
}

bool LameFrames::StreamSummary::completeHeaderFrame(unsigned char *frame, int frameBytes, qint64 samples,
                                                    const unsigned char *lastFrame) const
{
    const bool mono = (frame[3] >> 6) == 3;
    const int xing = 4 + (mono ? 17 : 32);
    if (frameBytes < xing + kLameHeaderBytes
        || (std::memcmp(frame + xing, "Info", 4) != 0 && std::memcmp(frame + xing, "Xing", 4) != 0))
        return false;
    // LAME takes the mode extension of the last frame it wrote.
    frame[3] = static_cast<unsigned char>((frame[3] & ~0x30) | (lastFrame[3] & 0x30));
    const quint32 streamBytes = quint32(std::min<qint64>(m_bytes + frameBytes, 0xFFFFFFFF));
    putBigEndian(frame + xing + 8, quint32(m_frames), 4);
    putBigEndian(frame + xing + 12, streamBytes, 4);
    // LAME's Xing_seek_table(), with its float arithmetic.
    unsigned char *toc = frame + xing + 16;
    std::fill(toc, toc + kTocEntries, 0);
    // Entry 0 stays 0. Entry i reads the sampled sum at fraction i/100 of the table and stores it
    // as a share of the total on a 0-255 scale, in float as LAME computes it.
    if (m_pos > 0) {
        for (int i = 1; i < kTocEntries; ++i) {
            const float j = float(i) / float(kTocEntries);
            const int index = std::min(int(std::floor(j * float(m_pos))), m_pos - 1);
            const float act = float(m_bag[size_t(index)]);
            const float sum = float(m_sum);
            toc[i] = static_cast<unsigned char>(std::min(int(256. * act / sum), 255));
        }
    }
    unsigned char *lame = frame + xing + 120;
    // Encoder delay and padding share three bytes of 12 bits each; the delay LAME wrote is kept.
    const int delay = (lame[21] << 4) | (lame[22] >> 4);
    // The padding is whatever the frames hold beyond the delay and the real samples. It must fit
    // in 12 bits, so a value below 0 or above 4095 fails.
    const qint64 padding = m_frames * kSamplesPerFrame - delay - samples;
    if (padding < 0 || padding > 0xFFF)
        return false;
    lame[22] = static_cast<unsigned char>(((delay & 0xF) << 4) | int(padding >> 8));
    lame[23] = static_cast<unsigned char>(padding & 0xFF);
    putBigEndian(lame + 28, streamBytes, 4);
    putBigEndian(lame + 32, m_crc, 2);
    putBigEndian(lame + 34, crc16(0, frame, xing + 120 + 34), 2);
    return true;
}
