#pragma once

#include "encoder/lameframes.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

struct EncodePlan;
class AtomicFile;
class WorkPool;

// Encodes one stream on several cores: the audio (at the output rate) is cut
// into segments of whole frames, each segment is encoded by a LAME instance
// of its own, as a task on a WorkPool's thread, a few at a time, and their
// frames are joined into one MP3 stream that decodes as the one-core encoding
// does. The caller's thread reads the audio and joins.
//
// Segment k starts at frame k × S of the stream. Its encoder starts a lead-in
// of audio earlier (kLeadIn frames, kConstantLeadIn with a constant bitrate,
// after kSilentFrames of silence; see below), so that LAME's look-ahead, its
// transform overlap and its psychoacoustic state are warm when the segment's
// own frames begin, and it runs an overlap of kOverlap frames, and a little
// more, for the look-ahead, into the next segment. Since every segment starts
// on a multiple of 1152 samples and LAME delays every instance alike, frame i
// of every encoding is frame i of the stream.
//
// The join. A frame's main data may begin in earlier frames (the bit
// reservoir): main_data_begin bytes back. In the overlap both encodings hold
// the same frames; the join is made at the frame j there whose main data (in
// the next segment's encoding) begins no further back than the room the
// previous segment's encoding leaves free before j (its own main_data_begin at
// j), with the fewest bytes left over. The stream then has the previous
// encoding's frames before j, with that room zeroed (ancillary bytes) but for
// its last bytes, which take the start of the next encoding's frame j; from
// frame j on the stream is the next encoding byte for byte.
//
// The reservoir's level. Two encodings of the same audio soon make the same
// frames, but with reservoirs a constant number of bytes apart until one of
// them is full or empty, so where the next encoding's level starts decides
// whether a join can be made. LAME scales each frame's perceptual entropy by
// its average over the last 19 frames, which a fresh instance starts from a
// fixed guess: on audio that needs fewer bits than the guess (noise-like audio)
// its first frames spend too little and fill the reservoir to the top, which
// then stays fuller than the stream's for good. With a variable bitrate that
// is met by making a frame larger (below). With a constant bitrate the
// encoder first hears silence: the average starts low, the first frames of
// audio spend more than their share and empty the reservoir, and within the
// lead-in it climbs back to where the audio keeps it, near the stream's.
//
// Where the next encoding's reservoir is still the fuller at every frame of
// the overlap, in turn:
//
// - Its main data is moved later (see Shift): the next encoding's frame j
//   begins where the room before j allows, each frame after it where the one
//   before it ends, and every frame without the padding byte gets it while
//   data is moved, one more byte of room each; when that does not catch up in
//   time, the previous encoding's frames before j get the padding byte too,
//   the room before j growing by as many bytes. Once a frame's main data fits
//   at its own main_data_begin again the stream is the next encoding byte for
//   byte. The moved frames decode as before: the same bytes, elsewhere. A
//   layout catches up before the next segment's start or is not taken (the
//   last segment's may run to the end).
// - With a variable bitrate, the frame before j is written at a higher
//   bitrate, whose extra room is ancillary bytes and makes room enough.
// - A bridge: up to kBridgeFrames frames from another encoder, started just
//   before the segment, whose reservoir passes through low levels: the stream
//   goes into the bridge at the frame where it fits best and out of it, into
//   the next encoding, at the frame after that where the next one fits best.
//   First a warm bridge (silence and a short lead-in: its reservoir empties
//   and climbs back), then a cold one (two frames of lead-in: its reservoir
//   starts empty and fills; its first frames spend a little less than a warm
//   encoder's would). Either costs a few dozen frames' encoding on the joining
//   thread.
//
// When none of these joins, the next segment is encoded again with a longer
// lead-in (a different start meets the stream's reservoir at a different
// level), up to kReseeds times; if that fails too, the previous segment is
// encoded again together with the next one as one segment (LAME is
// deterministic: the frames already joined come out the same, which is
// checked; the frames whose main data a join moved are kept as written). That
// costs the two segments' time on one core; retries() counts it.
class SegmentedEncode {
public:
    // Frames of audio before a segment's start that its encoder is given, with
    // a variable and with a constant bitrate, the silence before the latter
    // (enough for LAME's average of the perceptual entropy to start low), and
    // frames of the next segment its encoder also encodes, where the join is chosen.
    static constexpr int kLeadIn = 32;
    static constexpr int kConstantLeadIn = 24;
    static constexpr int kSilentFrames = 20;
    static constexpr int kOverlap = 12;
    // The frames a bridge runs for after the segment's start.
    static constexpr int kBridgeFrames = 40;
    // Frames fed beyond the overlap, so that the overlap's frames do not
    // depend on the padding LAME adds at its end.
    static constexpr int kTail = 3;
    // How many times a segment is encoded again with a longer lead-in when
    // no frame of the overlap allows a join.
    static constexpr int kReseeds = 3;
    static constexpr int kReseedFrames = 16; // further back each time
    // The shortest segment: the joins need room before and after them.
    static constexpr int kMinSegmentFrames = 32;
    // The length of a segment when the plan leaves it open.
    static constexpr int kSegmentSeconds = 20;

    // Interleaved samples at the output rate: writes at most `capacity` frames
    // to `out` and answers how many, 0 at the end of the audio, -1 after a
    // failure (which the source reports itself).
    using Source = std::function<qint64(float *out, qint64 capacity)>;

    // `threads` segments are encoded at once on `pool`'s threads; 0 for the
    // pool's share of the cores (WorkPool::shareOfCores()), looked at anew
    // before each segment starts, so that jobs started later make this one
    // take fewer.
    SegmentedEncode(const EncodePlan &plan, int channels, WorkPool &pool, int threads, int segmentFrames);
    ~SegmentedEncode();

    // The segment length for a plan (in frames): the plan's own or the default.
    static int segmentFramesFor(const EncodePlan &plan);
    // Reads the source to its end, encodes and writes the frames to `output`
    // after the `headerBytes` bytes written there already, and counts the
    // frames written (the header frame included) in `framesDone`. Answers false
    // when stopped, when the source failed (failure empty) or with `failure`
    // set to a sentence when LAME failed.
    bool run(const Source &source, AtomicFile &output, std::stop_token stop, std::atomic<qint32> &framesDone,
             qint32 framesCap, QString *failure);

    // After run(): the samples read, the frames' summary, and the last frame
    // (for the header frame).
    qint64 samples() const { return m_samples; }
    const LameFrames::StreamSummary &summary() const { return m_summary; }
    const std::vector<unsigned char> &lastFrame() const { return m_lastFrame; }
    int joins() const { return m_joins; }
    int retries() const { return m_retries; }
    // Joins for which the frame before the join was made larger.
    int grown() const { return m_grown; }
    // Segments encoded again with a longer lead-in to find a join.
    int reseeded() const { return m_reseeded; }
    // Joins for which the next segment's main data was moved later.
    int shifted() const { return m_shifted; }
    // Joins made through a bridge.
    int bridged() const { return m_bridged; }

    // One encoding of a stretch of the stream, and the frames it made.
    struct Stretch {
        qint64 firstFrame = 0; // the stream's index of its first frame
        std::vector<unsigned char> bytes;
        std::vector<qint64> offsets; // of each frame in `bytes`, and the end
        std::vector<LameFrames::FrameInfo> frames;
    };

    // The layout of the main data of an encoding's frames from a join on,
    // when the join leaves fewer bytes before it than the encoding's own
    // main_data_begin there: the frames whose main data moves, their new
    // main_data_begin, and which of them get the padding byte.
    struct Shift {
        qint64 first = 0; // the index of the frame after the join
        int room = 0;     // the bytes the join leaves before it
        std::vector<int> begins;
        std::vector<bool> padded;
        qint64 end() const { return first + qint64(begins.size()); }
    };
    // The layout that moves the main data of `stretch`'s frame `first` to
    // begin `room` bytes back (see the class comment), back in the encoding's
    // own before frame `limit` (or the stretch ends there); nothing when a
    // moved frame's main data would begin after its side information or end
    // after its frame, or a frame carries a CRC (it covers the side information).
    static std::optional<Shift> shiftFor(const Stretch &stretch, qint64 first, int room, qint64 limit);
    // Lays `following`'s main data out as `shift` says: its first bytes into
    // `previous` at `target` (the last free bytes of its room before the join,
    // `shift.room` of them), the rest into the moved frames, whose
    // main_data_begin and padding are rewritten. Bytes no frame's main data
    // takes become zero (ancillary).
    static void shiftMainData(Stretch &previous, const std::vector<qint64> &target, Stretch &following,
                              const Shift &shift);
    // Frames of `stretch` in [from, to) without the padding byte that can take
    // it, the latest first, at most `wanted`: padding a frame makes every frame
    // after it begin one byte further back (see padFrames()), which
    // main_data_begin's 9 bits must still hold for the frames before `to`.
    // Empty when a frame carries a CRC, which covers the header and the side information.
    static std::vector<qint64> paddable(const Stretch &stretch, qint64 from, qint64 to, int wanted);
    // Gives the frames `padded` (from paddable(), all before `to`) the padding
    // byte. The main data stays as it was, byte for byte in the same order:
    // each frame's header moves by the padding bytes before it, so its main
    // data begins that much further back, and the room before frame `to` ends
    // in as many more free (zero) bytes. The frames from `to` on are not
    // rewritten (they are not written after a join at `to`): their
    // main_data_begin is only noted, as the room the frames before leave.
    static void padFrames(Stretch &stretch, const std::vector<qint64> &padded, qint64 to);

private:
    struct Segment;
    class Encoder;
    // The frame at which the encoder of the segment starting at `nominal`
    // starts: kLeadIn frames or more before it, on a multiple of the padding period.
    qint64 inputFrameOf(qint64 nominal) const;
    // Encodes `samples` samples whose first frame is the stream's `firstFrame`,
    // after `silentFrames` frames of silence (the stretch's first frames);
    // the frames it makes of the stream's [countFrom, countTo) count as progress.
    bool encodeStretch(const float *pcm, qint64 samples, qint64 firstFrame, int silentFrames,
                       const std::function<bool()> &cancelled, Stretch *stretch, QString *failure, qint64 countFrom = 0,
                       qint64 countTo = 0) const;
    // The silence before a segment's encoder starting at `inputFrame` (none at the stream's start).
    int silenceBefore(qint64 inputFrame) const { return inputFrame > 0 ? m_silentFrames : 0; }
    // Raises framesDone (never lowers it) to `frames` audio frames and the header frame.
    void raiseProgress(qint64 frames) const;
    bool absorb(Segment &&next, const std::function<bool()> &cancelled, QString *failure);
    bool joinAt(Segment &&next, qint64 j, int extra, QString *failure);
    // Joins `next` through a bridge of the kind: 1 when joined, 0 when the
    // bridge allows no join (`next` is as it was), -1 on a failure.
    struct Bridge {
        int leadIn;       // frames of audio before the segment's start
        int silentFrames; // frames of silence before those
        int firstUsable;  // the first of its frames the stream may go into
    };
    static constexpr Bridge kWarmBridge{14, 20, 4};
    static constexpr Bridge kColdBridge{2, 0, 1};
    int bridge(Segment &next, const Bridge &kind, const std::function<bool()> &cancelled, QString *failure);
    bool writeUpTo(qint64 endFrame, QString *failure);
    // Encodes `segment` on the pool, or on this thread when the pool can start no thread.
    void launch(Segment &segment, qint64 countTo, const std::stop_token &stop);
    // Waits until `segment`'s encoder has let go of it.
    void waitFor(const Segment &segment);
    // Segments encoded at once now.
    int threadsNow() const;

    const EncodePlan &m_plan;
    const int m_channels;
    WorkPool &m_pool;
    const int m_threads; // 0: the pool's share
    const int m_segmentFrames;
    const int m_silentFrames;

    AtomicFile *m_output = nullptr;
    std::atomic<qint32> *m_framesDone = nullptr;
    qint32 m_framesCap = 0;
    mutable std::atomic<qint64> m_framesEncoded{0}; // of the segments' own frames, by all encoders
    std::unique_ptr<Segment> m_current;             // joined up to m_emitFrom, the rest not yet written
    qint64 m_emitFrom = 0;
    qint64 m_samples = 0;
    LameFrames::StreamSummary m_summary;
    std::vector<unsigned char> m_lastFrame;
    int m_joins = 0;
    int m_retries = 0;
    int m_grown = 0;
    int m_reseeded = 0;
    int m_shifted = 0;
    int m_bridged = 0;

    // Guards the segments' `encoding` flags; `m_encoded` is notified (under
    // the lock, since a segment and this may be gone once it is released)
    // when an encoder lets go of its segment.
    std::mutex m_mutex;
    std::condition_variable m_encoded;
};
