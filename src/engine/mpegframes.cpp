#include "engine/mpegframes.h"

#include "engine/bufferedfilesource.h"
#include "engine/mpg123decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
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
// In a stream with damage, the frames a segment may start at: this many
// frames from its first on, and those its opening and reservoir need before
// it, follow each other with no gap and read as frames of the stream's format.
constexpr qint64 CleanAfter = 8;
// A segment's first decoded frame (its primer, when it has one) lies a
// multiple of this many frames from the stream's first: the synthesis
// filter's ring of 16 blocks then stands where one pass has it (a frame moves
// it by 12, 36 or 18 blocks), and so does the transform's pair of overlap
// buffers, which swap at every granule.
constexpr qint64 Alignment = 16;

// Reads a file forward through a buffer, by offset.
class Reader {
public:
    explicit Reader(int fd) : m_fd(fd) {}

    int fd() const { return m_fd; }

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

// The size without padding of the free-format frames of a stream whose
// first frame's header is at `offset`: the distance to the next header with
// the same version, layer, rate, free format and channel mode, less the first
// frame's padding. 0 when there is none within the largest frame a decoder
// takes.
int freeFormatBytes(Reader &reader, qint64 offset, qint64 fileSize)
{
    constexpr int Largest = 2880; // bytes: MPEG-1 layer II or III at 640 kbit/s and 32 kHz, padded
    const unsigned char *first = reader.at(offset, 4);
    if (!first)
        return 0;
    const unsigned char b1 = first[1];
    const unsigned char b2 = first[2] & 0xFC;
    const unsigned char mode = first[3] & 0xC0;
    const int padding = (first[2] >> 1) & 1;
    const int slot = ((b1 >> 1) & 3) == 3 ? 4 : 1; // layer I counts 4-byte slots
    for (qint64 at = offset + 16; at + 4 <= fileSize && at - offset <= Largest; ++at) {
        const unsigned char *next = reader.at(at, 4);
        if (next && next[0] == 0xFF && next[1] == b1 && (next[2] & 0xFC) == b2 && (next[3] & 0xC0) == mode)
            return int(at - offset) - padding * slot;
    }
    return 0;
}

// A frame the planner has walked past.
struct Seen {
    qint64 offset = 0;
    int bytes = 0;
    int payload = 0;
};

// The silent layer III frame that stands before a segment's first frame read
// (see Segment::primer): the header of the frame at `headerAt` with the
// highest bitrate, no padding and no checksum, side information all zero (no
// main data of its own, none taken from before it), then zeros, then
// `reservoir`. The zeros keep the frame from reading as an info frame; the
// highest bitrate leaves room for a whole reservoir in every format.
std::vector<unsigned char> makePrimer(Reader &reader, qint64 headerAt, const std::vector<unsigned char> &reservoir)
{
    const unsigned char *source = reader.at(headerAt, 4);
    if (!source)
        return {};
    unsigned char header[4] = {source[0], static_cast<unsigned char>(source[1] | 1),
                               static_cast<unsigned char>((source[2] & 0x0D) | (14 << 4)), source[3]};
    const std::optional<Header> parsed = parseHeader(header);
    constexpr int InfoTagRoom = 40; // an info tag is looked for up to 36 bytes past the side information
    if (!parsed || parsed->layer != 3 || parsed->payload < int(reservoir.size()) + InfoTagRoom)
        return {};
    std::vector<unsigned char> primer(size_t(parsed->bytes), 0);
    std::memcpy(primer.data(), header, sizeof header);
    std::copy(reservoir.begin(), reservoir.end(), primer.end() - qsizetype(reservoir.size()));
    return primer;
}

// Where `segment` (its `first` set) opens, and its primer. Frame first - 2
// must come out as in one pass: it leaves the overlap and the filter state
// that frame `first` takes. So the handle reads from there or before, and
// (see Alignment) the first frame it decodes, the primer when there is one,
// lies a multiple of Alignment frames from the stream's first. Layer I and II
// keep no reservoir; a layer III segment whose primer would stand at the
// stream's first frame opens at the stream's start instead. `frameAt(i)` is
// audio frame i as walked, or nullptr when it is out of view or not to be
// relied on; false when a frame the opening or the reservoir needs is.
//
// One pass passes over a frame whose main data begins before what it has
// read since it last found the frames again (after damage): such a frame
// does not move the synthesis filter on. `passedOver` frames before `index`
// did so; it is the frames decoded in full, not all frames, that lie a
// multiple of Alignment before the segment's first decoded frame.
template <typename FrameAt>
bool startSegment(Reader &reader, const FrameAt &frameAt, const Header &format, qint64 streamStart, qint64 index,
                  qint64 passedOver, Segment &segment)
{
    const qint64 exact = index - 2;
    const int reach = reservoirReach(format);
    // The last frame at or before `at` that lies a multiple of Alignment
    // decoded frames from the stream's first.
    const auto aligned = [passedOver](qint64 at) {
        const qint64 decoded = at - passedOver;
        return passedOver + (decoded >= 0 ? decoded / Alignment : (decoded - Alignment + 1) / Alignment) * Alignment;
    };
    qint64 start = 0;
    if (reach == 0) {
        start = std::max<qint64>(0, aligned(std::max<qint64>(0, exact - 1)));
    } else if (exact >= 1) {
        const qint64 primerAt = aligned(exact - 1);
        start = primerAt > 0 ? primerAt + 1 : 0;
    }
    if (index - start >= History)
        return false;
    segment.preroll = index - start;
    const Seen *opening = start == 0 ? nullptr : frameAt(start);
    if (start != 0 && !opening)
        return false;
    segment.openAt = start == 0 ? streamStart : opening->offset;
    if (start == 0 || reach == 0)
        return true;
    // The main data of the frames before `start`, as far back as the reservoir reaches.
    qint64 from = start;
    for (int gathered = 0; gathered < reach && from > 0;) {
        const Seen *before = index - (from - 1) < History ? frameAt(from - 1) : nullptr;
        if (!before)
            return false;
        gathered += before->payload;
        --from;
    }
    std::vector<unsigned char> data;
    for (qint64 frame = from; frame < start; ++frame) {
        const Seen &at = *frameAt(frame);
        const size_t was = data.size();
        data.resize(was + size_t(at.payload));
        ssize_t got = 0;
        do {
            got = ::pread(reader.fd(), data.data() + was, size_t(at.payload), off_t(at.offset + at.bytes - at.payload));
        } while (got < 0 && errno == EINTR);
        if (got != at.payload)
            return false;
    }
    const size_t keep = std::min(data.size(), size_t(reach));
    segment.primer = makePrimer(reader, opening->offset,
                                std::vector<unsigned char>(data.end() - qsizetype(keep), data.end()));
    return !segment.primer.empty();
}

} // namespace

bool isId3v1Start(const unsigned char *bytes)
{
    return std::memcmp(bytes, "TAG", 3) == 0;
}

std::optional<Header> parseHeader(const unsigned char *b, int freeBytes)
{
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int versionBits = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || (bitrateIndex == 0 && freeBytes <= 0) || bitrateIndex == 15
        || rateIndex == 3)
        return std::nullopt;
    Header header;
    header.version = versionBits == 3 ? 10 : (versionBits == 2 ? 20 : 25);
    header.layer = 4 - layerBits;
    header.rate = Rates[rateIndex] / (header.version == 10 ? 1 : (header.version == 20 ? 2 : 4));
    header.channels = (b[3] >> 6) == 3 ? 1 : 2;
    const bool mpeg1 = header.version == 10;
    const int padding = (b[2] >> 1) & 1;
    const qint64 bitrate = qint64(Bitrates[mpeg1 ? 0 : 1][header.layer - 1][bitrateIndex]) * 1000;
    if (bitrateIndex == 0) {
        header.freeFormat = true;
        header.bytes = freeBytes + padding * (header.layer == 1 ? 4 : 1);
        header.samples = header.layer == 1 ? 384 : (header.layer == 3 && !mpeg1 ? 576 : 1152);
    } else if (header.layer == 1) {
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

namespace {

// The plan of a stream whose frames follow each other from its start to its end.
Plan planRegular(int fd, const Expected &expected, qint64 segmentFrames)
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

    std::array<Seen, History> seen{}; // by audio frame index, modulo History
    std::optional<Header> format;
    qint64 scanned = 0;   // frames, an info frame included
    qint64 audioBase = 0; // 1 when the first frame is an info frame
    int freeBytes = 0;    // a free-format stream's frame size, without padding
    while (position < expected.fileSize) {
        if (expected.fileSize - position == Id3v1Bytes) {
            const unsigned char *tag = reader.at(position, 3);
            if (tag && isId3v1Start(tag))
                break; // an ID3v1 tag ends the file
        }
        const unsigned char *bytes = reader.at(position, 4);
        if (bytes && !format && (bytes[2] >> 4) == 0) {
            freeBytes = freeFormatBytes(reader, position, expected.fileSize);
            bytes = reader.at(position, 4); // the search moved the reader's buffer
        }
        const std::optional<Header> header = bytes ? parseHeader(bytes, freeBytes) : std::nullopt;
        if (!header)
            return refuse(QStringLiteral("no frame at byte %1").arg(position));
        if (!format) {
            format = header;
            if (header->rate != expected.rate || header->channels != expected.channels
                || header->samples != expected.samplesPerFrame)
                return refuse(QStringLiteral("the first frame is not the stream's format"));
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
                Segment segment;
                segment.first = index;
                const auto frameAt = [&seen](qint64 at) { return &seen[size_t(at % History)]; };
                if (!startSegment(reader, frameAt, *format, expected.streamStart, index, 0, segment))
                    return refuse(QStringLiteral("its frames are too small to split"));
                plan.segments.push_back(std::move(segment));
            }
            seen[size_t(index % History)] = {position, header->bytes, header->payload};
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

struct HandleDeleter {
    void operator()(mpg123_handle *handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// A libmpg123 handle set up as the decoder's reading one, which passes over
// damage however long it is, reading `source` from `openAt` in the file.
Handle openHandle(BufferedFileSource &source, int fd, const Expected &expected, qint64 openAt)
{
    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    source.fd = fd;
    source.ownsFd = false;
    source.wholeSize = off_t(expected.fileSize);
    source.rebase(off_t(openAt));
    source.position = 0;
    if (!handle || !Mpg123Decoder::configureHandle(handle.get(), false)
        || mpg123_param(handle.get(), MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK
        || mpg123_open_handle(handle.get(), &source) != MPG123_OK)
        return nullptr;
    return handle;
}

// The frames libmpg123 itself finds in the stream, read (not decoded) by a
// handle set up as the decoder's reading one, which passes over damage however
// long it is: where each begins in the file, by audio frame index.
bool framesAsLibmpg123Finds(int fd, const Expected &expected, std::vector<qint64> &offsets, QString *why)
{
    auto source = std::make_unique<BufferedFileSource>();
    const Handle handle = openHandle(*source, fd, expected, expected.streamStart);
    if (!handle) {
        *why = QStringLiteral("the MP3 decoder cannot read it");
        return false;
    }
    offsets.reserve(size_t(std::max<qint64>(0, expected.frames)));
    for (;;) {
        const int result = mpg123_framebyframe_next(handle.get());
        if (result == MPG123_DONE)
            break;
        if (result == MPG123_NEW_FORMAT && !offsets.empty()) {
            *why = QStringLiteral("the format changes part-way");
            return false;
        }
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) {
            *why = QStringLiteral("the MP3 decoder stops at byte %1")
                       .arg(expected.streamStart + mpg123_tell_stream(handle.get()));
            return false;
        }
        if (mpg123_tellframe(handle.get()) != off_t(offsets.size())) {
            *why = QStringLiteral("the MP3 decoder numbers its frames otherwise");
            return false;
        }
        offsets.push_back(expected.streamStart + qint64(mpg123_framepos(handle.get())));
        if (qint64(offsets.size()) > expected.frames)
            break;
    }
    if (source->truncated) {
        *why = QStringLiteral("the file was cut short while it was read");
        return false;
    }
    return true;
}

// Frames decoded and compared where a segment could open past damage (see settleDamage()).
constexpr qint64 VerifiedFrames = 8;

// A stretch of frames, from the damage, that one pass may decode otherwise
// than a handle opened past it.
struct Stretch {
    qint64 from = 0; // the first frame after the damage
    qint64 to = 0;   // the first frame past the stretch
};

// The stretches after the places where the frames do not follow each other
// (and after the stream's start). libmpg123 forgets its reservoir when it
// finds the frames again, so a frame whose main data begins further back
// than what it has read since comes out as silence and leaves the synthesis
// filter as it was; that can happen until the frames since carry a whole
// reservoir. Damage with less than a whole reservoir of clean frames before
// it belongs to the stretch before.
std::vector<Stretch> damageStretches(const std::vector<Seen> &frames, const std::vector<qint64> &unclean, int reach)
{
    const qint64 count = qint64(frames.size());
    // Whether frame i is the stream's first, or the frame before it does not end where it begins.
    const auto gapBefore = [&](qint64 i) { return i == 0 || unclean[size_t(i)] != unclean[size_t(i) - 1]; };
    const auto settledAfter = [&](qint64 gap) {
        qint64 read = 0;
        qint64 end = gap;
        for (; end < count && read < reach; ++end)
            read += frames[size_t(end)].payload;
        return std::min(count, end + 1);
    };
    std::vector<Stretch> stretches;
    for (qint64 gap = 0; gap < count; ++gap) {
        if (!gapBefore(gap))
            continue;
        if (!stretches.empty() && gap < stretches.back().to) {
            stretches.back().to = settledAfter(gap);
            continue;
        }
        // The main data of the clean frames before the damage.
        qint64 read = 0;
        for (qint64 before = gap - 1; gap > 0 && read < reach && before > 0 && !gapBefore(before); --before)
            read += frames[size_t(before)].payload;
        if (gap > 0 && read < reach) {
            stretches.back().to = settledAfter(gap);
            continue;
        }
        stretches.push_back({gap, settledAfter(gap)});
    }
    return stretches;
}

// A handle decoding frame after frame, checking that each is where it was found.
class FrameDecoder {
public:
    // `first` is the index of the first frame the handle decodes, and
    // `fromFile` that of the first read from the file (past a primer); frame
    // offsets it tells count from `streamOffset` in the file.
    FrameDecoder(mpg123_handle *handle, qint64 first, qint64 fromFile, qint64 streamOffset,
                 const std::vector<qint64> &offsets)
        : m_handle(handle),
          m_base(first),
          m_next(first),
          m_fromFile(fromFile),
          m_streamOffset(streamOffset),
          m_offsets(offsets)
    {
    }

    // Decodes on to frame `to` (exclusive); appends to `out` the samples of
    // those from `keepFrom` on, and counts in `silent` those that came out
    // as silence.
    bool decodeTo(qint64 to, qint64 keepFrom, std::vector<unsigned char> *out, qint64 *silent)
    {
        while (m_next < to) {
            off_t number = 0;
            unsigned char *audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(m_handle, &number, &audio, &bytes);
            if (result == MPG123_NEW_FORMAT && m_next == m_base)
                continue;
            if (result != MPG123_OK || m_base + qint64(number) != m_next
                || (m_next >= m_fromFile
                    && m_streamOffset + qint64(mpg123_framepos(m_handle)) != m_offsets[size_t(m_next)]))
                return false;
            if (silent && std::all_of(audio, audio + bytes, [](unsigned char b) { return b == 0; }))
                ++*silent;
            if (out && m_next >= keepFrom)
                out->insert(out->end(), audio, audio + bytes);
            ++m_next;
        }
        return true;
    }

private:
    mpg123_handle *m_handle;
    qint64 m_base;
    qint64 m_next;
    qint64 m_fromFile;
    qint64 m_streamOffset;
    const std::vector<qint64> &m_offsets;
};

// A handle that reads as the handle of `segment` does: its primer, then the
// file from its opening, here up to frame `end` (exclusive).
class OpenedSegment {
public:
    OpenedSegment(int fd, const Segment &segment, qint64 end, const std::vector<qint64> &offsets, qint64 fileSize)
    {
        const qint64 until = end < qint64(offsets.size()) ? offsets[size_t(end)] : fileSize;
        std::vector<unsigned char> bytes(size_t(std::max<qint64>(0, until - segment.openAt)));
        ssize_t got = 0;
        do {
            got = ::pread(fd, bytes.data(), bytes.size(), off_t(segment.openAt));
        } while (got < 0 && errno == EINTR);
        int error = MPG123_OK;
        m_handle.reset(mpg123_new(nullptr, &error));
        if (!m_handle || got != ssize_t(bytes.size()) || !Mpg123Decoder::configureHandle(m_handle.get(), false)
            || mpg123_param(m_handle.get(), MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK
            || mpg123_open_feed(m_handle.get()) != MPG123_OK
            || (!segment.primer.empty()
                && mpg123_feed(m_handle.get(), segment.primer.data(), segment.primer.size()) != MPG123_OK)
            || mpg123_feed(m_handle.get(), bytes.data(), bytes.size()) != MPG123_OK) {
            m_handle.reset();
            return;
        }
        // In a fed stream, offsets count from the primer's start.
        const qint64 start = segment.first - segment.preroll;
        m_decoder.emplace(m_handle.get(), start - (segment.primer.empty() ? 0 : 1), start,
                          segment.openAt - qint64(segment.primer.size()), offsets);
    }

    // See FrameDecoder::decodeTo().
    bool decodeTo(qint64 to, qint64 keepFrom, std::vector<unsigned char> *out, qint64 *silent)
    {
        return m_decoder && m_decoder->decodeTo(to, keepFrom, out, silent);
    }

private:
    Handle m_handle;
    std::optional<FrameDecoder> m_decoder;
};

// Where segments may open in a stream with damage, and how they align:
// frames no segment may open at are marked in `blocked`, and `passed[i]` is
// the number of frames one pass has passed over before frame i, for the
// frames a segment may open at.
//
// Each stretch (see damageStretches()) is decoded as one pass decodes it, by
// a handle opened before it as a segment starting at the stretch would be,
// counting the frames that come out as silence there as passed over. That
// is checked: a segment opened just past the stretch, aligned on that count,
// must give the very frames the stretch's handle gives as it goes on. Damage
// can also leave one pass in a state that no opening gives (a frame cut
// short may be decoded in part: one granule of its two), and then no segment
// opens past it, nor past damage too close to the damage before it.
void settleDamage(Reader &reader, int fd, const Expected &expected, const Header &format,
                  const std::vector<qint64> &offsets, const std::vector<Seen> &frames, std::vector<char> &blocked,
                  std::vector<qint64> &passed)
{
    const qint64 count = qint64(frames.size());
    std::vector<qint64> unclean(size_t(count) + 1, 0);
    const auto recount = [&] {
        for (qint64 i = 0; i < count; ++i)
            unclean[size_t(i) + 1] = unclean[size_t(i)] + (blocked[size_t(i)] ? 1 : 0);
    };
    recount();
    const std::vector<Stretch> stretches = damageStretches(frames, unclean, reservoirReach(format));
    for (const Stretch &stretch : stretches)
        std::fill(blocked.begin() + stretch.from, blocked.begin() + stretch.to, char(1));
    recount();
    const auto frameAt = [&](qint64 at) -> const Seen * {
        return unclean[size_t(at) + 1] == unclean[size_t(at)] ? &frames[size_t(at)] : nullptr;
    };
    passed.assign(size_t(count), 0);
    std::vector<unsigned char> onePass;
    std::vector<unsigned char> opened;
    qint64 passedOver = 0;
    qint64 settledUntil = 0; // no segment opens from here on
    for (size_t s = 0; s < stretches.size(); ++s) {
        const Stretch &stretch = stretches[s];
        const qint64 next = s + 1 < stretches.size() ? stretches[s + 1].from : count;
        // The stretch as one pass decodes it, from the state one pass is in before it.
        Segment before;
        before.first = stretch.from;
        before.openAt = expected.streamStart;
        if (stretch.from > 0
            && !startSegment(reader, frameAt, format, expected.streamStart, stretch.from, passedOver, before))
            break;
        const qint64 probeEnd = std::min(next, stretch.to + CleanAfter * 8) + VerifiedFrames;
        OpenedSegment probe(fd, before, std::min(count, probeEnd), offsets, expected.fileSize);
        qint64 silent = 0;
        if (!probe.decodeTo(stretch.to, stretch.from, nullptr, &silent))
            break;
        passedOver += silent;
        // The first segment that can open past it, and the frames it starts with.
        Segment segment;
        qint64 first = stretch.to;
        for (; first + VerifiedFrames <= std::min(next, probeEnd); ++first) {
            segment = Segment();
            segment.first = first;
            if (startSegment(reader, frameAt, format, expected.streamStart, first, passedOver, segment)
                && segment.preroll < first
                && unclean[size_t(first + VerifiedFrames)] == unclean[size_t(first - segment.preroll)])
                break;
        }
        if (first + VerifiedFrames > std::min(next, probeEnd))
            break;
        onePass.clear();
        opened.clear();
        OpenedSegment past(fd, segment, first + VerifiedFrames, offsets, expected.fileSize);
        if (!probe.decodeTo(first + VerifiedFrames, first, &onePass, nullptr)
            || !past.decodeTo(first + VerifiedFrames, first, &opened, nullptr) || opened != onePass)
            break;
        std::fill(passed.begin() + stretch.to, passed.begin() + next, passedOver);
        settledUntil = next;
    }
    std::fill(blocked.begin() + settledUntil, blocked.end(), char(1));
}

// The plan of a stream with damage, from the frames libmpg123 finds: a
// segment starts only where the frames around it are clean (see CleanAfter),
// at the first such frame from where it would start in a regular stream; a
// segment boundary with none near it is left out, so the segment before it
// grows. Every frame's offset goes into the plan, for the decode to check
// that its handles find the frames where one pass does.
Plan planAroundDamage(int fd, const Expected &expected, qint64 segmentFrames)
{
    Plan plan;
    const auto refuse = [&plan](const QString &why) {
        plan.segments.clear();
        plan.offsets.clear();
        plan.irregular = why;
        return plan;
    };
    std::vector<qint64> offsets;
    QString why;
    if (!framesAsLibmpg123Finds(fd, expected, offsets, &why))
        return refuse(why);
    const qint64 count = qint64(offsets.size());
    if (count == 0)
        return refuse(QStringLiteral("it has no frames"));
    if (count != expected.frames)
        return refuse(QStringLiteral("%1 frames where the decoder counted %2").arg(count).arg(expected.frames));

    Reader reader(fd);
    const unsigned char *bytes = reader.at(offsets[0], 4);
    const int freeBytes = bytes && (bytes[2] >> 4) == 0 ? freeFormatBytes(reader, offsets[0], expected.fileSize) : 0;
    bytes = reader.at(offsets[0], 4);
    const std::optional<Header> format = bytes ? parseHeader(bytes, freeBytes) : std::nullopt;
    if (!format || format->rate != expected.rate || format->channels != expected.channels
        || format->samples != expected.samplesPerFrame)
        return refuse(QStringLiteral("the first frame is not the stream's format"));

    // Each frame as read, and whether it is clean: a header of the stream's
    // format whose frame ends where the next one found begins.
    std::vector<Seen> frames(static_cast<size_t>(count));
    std::vector<char> blocked(static_cast<size_t>(count), 0); // frames no segment opens at, nor needs
    std::vector<qint64> unclean(size_t(count) + 1, 0);        // blocked frames before each index
    for (qint64 i = 0; i < count; ++i) {
        const unsigned char *at = reader.at(offsets[size_t(i)], 4);
        const std::optional<Header> header = at ? parseHeader(at, freeBytes) : std::nullopt;
        const qint64 end = i + 1 < count ? offsets[size_t(i) + 1] : expected.fileSize;
        bool clean = header && header->sameFormat(*format) && offsets[size_t(i)] + header->bytes <= end;
        if (clean && i + 1 < count)
            clean = offsets[size_t(i)] + header->bytes == end;
        if (clean)
            frames[size_t(i)] = {offsets[size_t(i)], header->bytes, header->payload};
        blocked[size_t(i)] = clean ? 0 : 1;
    }
    std::vector<qint64> passed;
    if (format->layer == 3)
        settleDamage(reader, fd, expected, *format, offsets, frames, blocked, passed);
    else
        passed.assign(size_t(count), 0); // no reservoir: nothing is passed over
    for (qint64 i = 0; i < count; ++i)
        unclean[size_t(i) + 1] = unclean[size_t(i)] + (blocked[size_t(i)] ? 1 : 0);
    const auto frameAt = [&](qint64 at) -> const Seen * {
        return unclean[size_t(at) + 1] == unclean[size_t(at)] ? &frames[size_t(at)] : nullptr;
    };

    Segment firstSegment;
    firstSegment.openAt = expected.streamStart;
    plan.segments.push_back(std::move(firstSegment));
    for (qint64 boundary = segmentFrames; boundary < count; boundary += segmentFrames) {
        for (qint64 index = boundary; index < boundary + segmentFrames / 2 + 1 && index + CleanAfter <= count;
             ++index) {
            Segment segment;
            segment.first = index;
            if (!startSegment(reader, frameAt, *format, expected.streamStart, index, passed[size_t(index)], segment))
                continue;
            // From the opening on, the frames are clean: the handle decodes
            // them as one pass does. A segment opened at the stream's start
            // decodes as one pass does from there, damage and all.
            const qint64 start = index - segment.preroll;
            if (unclean[size_t(index + CleanAfter)] != unclean[size_t(start == 0 ? index : start)])
                continue;
            plan.segments.push_back(std::move(segment));
            break;
        }
    }
    for (size_t s = 0; s < plan.segments.size(); ++s) {
        const qint64 end = s + 1 < plan.segments.size() ? plan.segments[s + 1].first : count;
        plan.segments[s].frames = end - plan.segments[s].first;
        plan.segments[s].lastAt = offsets[size_t(end - 1)];
    }
    if (plan.segments.size() < 2)
        return refuse(QStringLiteral("no clean frames to start a segment at"));
    plan.offsets = std::move(offsets);
    plan.samplesPerFrame = format->samples;
    return plan;
}

} // namespace

Plan planSegments(int fd, const Expected &expected, qint64 segmentFrames)
{
    Plan plan = planRegular(fd, expected, segmentFrames);
    if (!plan.segments.empty())
        return plan;
    Plan aroundDamage = planAroundDamage(fd, expected, segmentFrames);
    if (aroundDamage.segments.empty())
        aroundDamage.irregular = plan.irregular + QStringLiteral("; ") + aroundDamage.irregular;
    return aroundDamage;
}

} // namespace mpegframes
