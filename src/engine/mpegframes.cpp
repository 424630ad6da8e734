#include "engine/mpegframes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace mpegframes {

namespace {

// kbit/s by [MPEG-1 or not][layer - 1][index]; index 0 (free format) and 15 are not bitrates.
constexpr int Bitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int Rates[3] = {44100, 48000, 32000}; // MPEG-1; halved for MPEG-2, quartered for 2.5

// Frames kept in view behind the one read, for a segment's pre-roll.
constexpr qint64 History = 256;
// A segment's first decoded frame lies a multiple of this many frames from
// the stream's first: the synthesis filter's ring of 16 blocks then stands
// where one pass has it (a frame moves it by 12, 36 or 18 blocks).
constexpr qint64 Alignment = 16;

// Reads a file forward through a buffer, by offset.
class Reader {
public:
    explicit Reader(int fd) : m_fd(fd) {}

    // `count` (at most 16) bytes at `offset`, or nullptr past what can be read.
    const unsigned char *at(qint64 offset, int count)
    {
        if (offset < m_start || offset + count > m_start + m_fill) {
            ssize_t got;
            do {
                got = ::pread(m_fd, m_buffer.data(), m_buffer.size(), off_t(offset));
            } while (got < 0 && errno == EINTR);
            m_start = offset;
            m_fill = std::max<ssize_t>(got, 0);
            if (count > m_fill)
                return nullptr;
        }
        return m_buffer.data() + (offset - m_start);
    }

private:
    int m_fd;
    std::array<unsigned char, 64 * 1024> m_buffer{};
    qint64 m_start = 0;
    qint64 m_fill = 0;
};

// Whether the first frame is the info frame an encoder puts before the audio
// (Xing, Info or VBRI), which libmpg123 reads for its counts and never decodes.
bool isInfoFrame(Reader &reader, qint64 offset, const Header &header)
{
    const unsigned char *bytes = reader.at(offset, 4);
    if (!bytes || header.layer != 3)
        return false;
    const bool crc = (bytes[1] & 1) == 0;
    const int sideInfo = header.version == 10 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
    for (const int at : {4 + sideInfo, 4 + (crc ? 2 : 0) + sideInfo, 36}) {
        const unsigned char *tag = at + 4 <= header.bytes ? reader.at(offset + at, 4) : nullptr;
        if (tag
            && (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0
                || std::memcmp(tag, "VBRI", 4) == 0))
            return true;
    }
    return false;
}

} // namespace

bool isId3v1Start(const unsigned char *bytes)
{
    return std::memcmp(bytes, "TAG", 3) == 0;
}

std::optional<Header> parseHeader(const unsigned char *b)
{
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int versionBits = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    Header header;
    header.version = versionBits == 3 ? 10 : (versionBits == 2 ? 20 : 25);
    header.layer = 4 - layerBits;
    header.rate = Rates[rateIndex] / (header.version == 10 ? 1 : (header.version == 20 ? 2 : 4));
    header.channels = (b[3] >> 6) == 3 ? 1 : 2;
    const bool mpeg1 = header.version == 10;
    const int padding = (b[2] >> 1) & 1;
    const qint64 bitrate = qint64(Bitrates[mpeg1 ? 0 : 1][header.layer - 1][bitrateIndex]) * 1000;
    if (header.layer == 1) {
        header.bytes = int((12 * bitrate / header.rate + padding) * 4);
        header.samples = 384;
    } else {
        const int perSlot = header.layer == 3 && !mpeg1 ? 72 : 144;
        header.bytes = int(perSlot * bitrate / header.rate + padding);
        header.samples = header.layer == 3 && !mpeg1 ? 576 : 1152;
    }
    if (header.layer == 3) {
        const int crc = (b[1] & 1) == 0 ? 2 : 0;
        const int sideInfo = mpeg1 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
        header.payload = std::max(0, header.bytes - 4 - crc - sideInfo);
    }
    return header;
}

int reservoirReach(const Header &header)
{
    if (header.layer != 3)
        return 0;
    return header.version == 10 ? 511 : 255;
}

Plan planSegments(int fd, const Expected &expected, qint64 segmentFrames)
{
    Plan plan;
    const auto refuse = [&plan](const QString &why) {
        plan.segments.clear();
        plan.irregular = why;
        return plan;
    };
    Reader reader(fd);
    qint64 position = expected.streamStart;
    if (const unsigned char *tag = reader.at(position, 10); tag && std::memcmp(tag, "ID3", 3) == 0) {
        const qint64 size = (qint64(tag[6] & 0x7F) << 21) | (qint64(tag[7] & 0x7F) << 14) | (qint64(tag[8] & 0x7F) << 7)
            | qint64(tag[9] & 0x7F);
        position += 10 + size + ((tag[5] & 0x10) ? 10 : 0);
    }

    struct Seen {
        qint64 offset;
        int payload;
    };
    std::array<Seen, History> seen{}; // by audio frame index, modulo History
    std::optional<Header> format;
    qint64 scanned = 0;   // frames, an info frame included
    qint64 audioBase = 0; // 1 when the first frame is an info frame
    int reach = 0;
    while (position < expected.fileSize) {
        if (expected.fileSize - position == Id3v1Bytes) {
            const unsigned char *tag = reader.at(position, 3);
            if (tag && isId3v1Start(tag))
                break; // an ID3v1 tag ends the file
        }
        const unsigned char *bytes = reader.at(position, 4);
        const std::optional<Header> header = bytes ? parseHeader(bytes) : std::nullopt;
        if (!header)
            return refuse(QStringLiteral("no frame at byte %1").arg(position));
        if (!format) {
            format = header;
            reach = reservoirReach(*header);
            if (header->rate != expected.rate || header->channels != expected.channels
                || header->samples != expected.samplesPerFrame)
                return refuse(QStringLiteral("the first frame is not the stream's format"));
            // Below 32 kHz, a handle that starts part-way through a layer III
            // stream does not always go on to decode every frame as one pass
            // does (a sample's last bit, now and then, many frames on).
            if (header->version != 10)
                return refuse(QStringLiteral("MPEG-2 and 2.5 streams are decoded in one pass"));
            audioBase = isInfoFrame(reader, position, *header) ? 1 : 0;
        } else if (!header->sameFormat(*format)) {
            return refuse(QStringLiteral("the format changes at byte %1").arg(position));
        }
        if (position + header->bytes > expected.fileSize)
            return refuse(QStringLiteral("the last frame is cut short"));
        const qint64 index = scanned - audioBase; // among the audio frames
        ++scanned;
        if (index >= 0) {
            if (index % segmentFrames == 0) {
                // Frame index - 2 must come out as in one pass: its main data
                // may begin `reach` bytes back, in the frames before it, and
                // it leaves the overlap and the filter state frame `index` takes.
                const qint64 exact = index - 2;
                qint64 start = exact;
                for (int gathered = 0; gathered < reach && start > 0;)
                    gathered += seen[size_t(--start % History)].payload;
                start = (std::max<qint64>(0, start - 1) / Alignment) * Alignment;
                if (index - start >= History)
                    return refuse(QStringLiteral("its frames are too small to split"));
                Segment segment;
                segment.first = index;
                segment.openAt = start == 0 ? expected.streamStart : seen[size_t(start % History)].offset;
                segment.preroll = index - start;
                plan.segments.push_back(segment);
            }
            seen[size_t(index % History)] = {position, header->payload};
            plan.segments.back().frames += 1;
            plan.segments.back().lastAt = position;
        }
        position += header->bytes;
    }
    if (!format)
        return refuse(QStringLiteral("it has no frames"));
    if (scanned - audioBase != expected.frames)
        return refuse(
            QStringLiteral("%1 frames where the decoder counted %2").arg(scanned - audioBase).arg(expected.frames));
    plan.samplesPerFrame = format->samples;
    return plan;
}

} // namespace mpegframes
