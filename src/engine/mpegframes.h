#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// MPEG audio frame headers read from the bytes, and the plan that splits a
// stream into runs of frames that threads can decode at once (ParallelDecode).
namespace mpegframes {

struct Header {
    int version = 0;         // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
    int layer = 0;           // 1 to 3
    int rate = 0;            // Hz
    int channels = 0;        // 1 or 2
    int bytes = 0;           // the whole frame, header included
    int payload = 0;         // layer III: bytes of main data the frame carries
    int samples = 0;         // per channel
    bool freeFormat = false; // no bitrate given: the frame size was found in the stream
    // The header's fields that must not change in a stream of one format.
    bool sameFormat(const Header &other) const
    {
        return version == other.version && layer == other.layer && rate == other.rate && channels == other.channels
            && freeFormat == other.freeFormat;
    }
};

// The header at `bytes` (4 of them), or nothing when they are not one. A
// free-format header (no bitrate given) is one only with `freeBytes`, the size
// of the stream's frames without padding, which the stream tells (see
// planSegments), not the header.
std::optional<Header> parseHeader(const unsigned char *bytes, int freeBytes = 0);

// An ID3v1 tag: the last Id3v1Bytes of a file, from "TAG". Whether `bytes`
// (3 of them) are its start.
constexpr qint64 Id3v1Bytes = 128;
bool isId3v1Start(const unsigned char *bytes);

// How far back layer III main data may begin, in bytes of earlier frames.
int reservoirReach(const Header &header);

// A run of frames decoded by one handle: it opens the stream at `openAt` in
// the file (the frame `preroll` frames before `first`, or the stream's start),
// decodes and drops `preroll` frames so that the transform's overlap and the
// synthesis filter are as one pass leaves them at `first`, and keeps `frames`
// frames, the last of which starts at `lastAt`.
//
// A layer III segment that opens past the stream's start has a `primer`: one
// silent frame in the stream's format, made here, that the handle reads
// before the bytes at `openAt`. It ends with the main data the frames before
// `openAt` left in the bit reservoir, so that every frame from `openAt` on
// finds its main data whole. Without it a fresh handle passes over the first
// frames whose main data begins in earlier frames, and a frame it passes over
// does not move the synthesis filter on: the filter then stands a few blocks
// from where one pass has it, which shows as a last bit that differs now and
// then, all through the segment. The primer counts as the frame before the
// one at `openAt`.
struct Segment {
    qint64 openAt = 0;
    qint64 preroll = 0;
    qint64 first = 0; // the index of the first frame kept, among the audio frames
    qint64 frames = 0;
    qint64 lastAt = 0;
    std::vector<unsigned char> primer; // empty: none
};

struct Plan {
    std::vector<Segment> segments; // empty when the stream cannot be split
    QString irregular;             // why not, when it cannot
    int samplesPerFrame = 0;
    // For a stream with damage, where each audio frame begins in the file, as
    // one pass finds it; empty for a regular stream, whose frames follow each other.
    std::vector<qint64> offsets;
};

// What the decoder found, which the frames must agree with.
struct Expected {
    qint64 streamStart = 0;
    qint64 fileSize = 0;
    qint64 frames = 0; // audio frames (an info frame not counted)
    int rate = 0;
    int channels = 0;
    int samplesPerFrame = 0;
};

// Walks the frame headers of the file behind descriptor `fd` (with pread) and
// cuts the stream into segments of `segmentFrames` frames, when the frames
// follow each other from the stream's start (past an ID3v2 tag) to the end of
// the file (or an ID3v1 tag) in one format (MPEG-1, 2 or 2.5), as many as
// `expected` says. A free-format stream's frames are all one size (and a
// padding slot): the distance from the first frame's header to the next
// header like it.
//
// A stream with damage (other data before or between frames, a frame cut
// short, a broken header) is cut where libmpg123, reading as one pass does,
// finds its frames: a parse of the headers, no decoding. A segment then
// starts only among clean frames, away from the damage, and the plan lists
// every frame's offset (Plan::offsets). A stream whose format changes
// part-way is not split: one pass converts the frames of another format and
// holds back the first few until enough agree, which a handle starting
// part-way cannot repeat. The plan is empty, with the reason, when the stream
// cannot be split.
Plan planSegments(int fd, const Expected &expected, qint64 segmentFrames);

} // namespace mpegframes
