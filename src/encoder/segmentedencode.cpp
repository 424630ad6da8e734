#include "encoder/segmentedencode.h"

#include "core/workpool.h"
#include "encoder/encodejob.h"
#include "encoder/lameinstance.h"
#include "fileio/atomicfile.h"
#include "fileio/filetext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <numeric>
#include <optional>
#include <system_error>

using FileText::quoted;
using LameFrames::kSamplesPerFrame;

// A segment in flight: the audio its encoder gets, from its lead-in on, and
// what the encoder made of it.
struct SegmentedEncode::Segment {
    qint64 inputFrame = 0;   // the stream's frame at which `pcm` starts (the lead-in's first)
    qint64 nominalFrame = 0; // the stream's frame at which the segment's own part starts
    // The stream's frame from which `stretch` holds the encoder's frames as it
    // made them: a join that moved main data rewrote the frames before it.
    qint64 ownFrom = 0;
    bool last = false; // the stream's last segment, which runs to its end
    std::vector<float> pcm;
    Stretch stretch;
    QString failure;
    bool ok = false;
    // While set, the segment's encoder may write into it: destroying the
    // segment stops it and waits for it; a segment is moved only once it is gone.
    std::unique_ptr<Encoder> encoder;

    Segment() = default;
    Segment(Segment &&) = default;
    Segment &operator=(Segment &&) = default;
    ~Segment();
};

// A segment's encoding, run as a task on the pool. It stops when the
// encoding's stop is requested, when the segment goes (stop()) or when the pool does.
class SegmentedEncode::Encoder final : public WorkPool::Task {
public:
    Encoder(SegmentedEncode &owner, Segment &segment, qint64 countTo, std::stop_token stop)
        : m_owner(owner),
          m_segment(segment),
          m_countTo(countTo),
          m_stop(std::move(stop))
    {
    }

    void run(std::stop_token poolStop) override
    {
        const std::stop_token own = m_own.get_token();
        const auto cancelled = [this, &own, &poolStop] {
            return m_stop.stop_requested() || own.stop_requested() || poolStop.stop_requested();
        };
        Segment &s = m_segment;
        s.ok = m_owner.encodeStretch(s.pcm.data(), qint64(s.pcm.size()) / m_owner.m_channels, s.inputFrame,
                                     m_owner.silenceBefore(s.inputFrame), cancelled, &s.stretch, &s.failure,
                                     s.nominalFrame, m_countTo);
        // Notified under the lock: once it is released the segment, and the
        // encode, may be gone.
        std::lock_guard lock(m_owner.m_mutex);
        running = false;
        m_owner.m_encoded.notify_all();
    }

    // Waits until run() has let go of the segment; `stop` asks it to end first.
    void wait(bool stop)
    {
        if (stop)
            m_own.request_stop();
        std::unique_lock lock(m_owner.m_mutex);
        m_owner.m_encoded.wait(lock, [this] { return !running; });
    }

    bool running = true; // under the owner's mutex

private:
    SegmentedEncode &m_owner;
    Segment &m_segment;
    const qint64 m_countTo;
    const std::stop_token m_stop;
    std::stop_source m_own;
};

SegmentedEncode::Segment::~Segment()
{
    if (encoder)
        encoder->wait(true);
}

namespace {

// The positions in `stretch.bytes` of the last `count` bytes of main-data room
// before frame `frame` (the bytes after each frame's side information), in
// stream order; empty when the frames from `firstFrame` on have fewer.
std::vector<qint64> roomBefore(const SegmentedEncode::Stretch &stretch, qint64 frame, qint64 firstFrame, int count)
{
    std::vector<qint64> positions;
    positions.reserve(size_t(count));
    for (qint64 f = frame - 1; f >= firstFrame && int(positions.size()) < count; --f) {
        const qint64 start = stretch.offsets[size_t(f)] + stretch.frames[size_t(f)].mainDataStart;
        for (qint64 at = stretch.offsets[size_t(f) + 1] - 1; at >= start && int(positions.size()) < count; --at)
            positions.push_back(at);
    }
    if (int(positions.size()) < count)
        return {};
    std::reverse(positions.begin(), positions.end());
    return positions;
}

// The positions in `stretch.bytes` of the main-data room of frames [from, to), in stream order.
std::vector<qint64> roomOf(const SegmentedEncode::Stretch &stretch, qint64 from, qint64 to)
{
    std::vector<qint64> positions;
    for (qint64 f = from; f < to; ++f) {
        for (qint64 at = stretch.offsets[size_t(f)] + stretch.frames[size_t(f)].mainDataStart;
             at < stretch.offsets[size_t(f) + 1]; ++at)
            positions.push_back(at);
    }
    return positions;
}

// The bytes frame `frame` grows by at the smallest higher bitrate that adds at
// least `wanted` bytes, or -1 when none does (or the frame has a CRC, which
// covers its header).
int growthFor(const SegmentedEncode::Stretch &stretch, qint64 frame, int wanted)
{
    if (frame < 0)
        return -1;
    const unsigned char *header = stretch.bytes.data() + stretch.offsets[size_t(frame)];
    if ((header[1] & 1) == 0)
        return -1;
    const int bytes = stretch.frames[size_t(frame)].bytes;
    for (int index = (header[2] >> 4) + 1; index <= 14; ++index) {
        const int grown = LameFrames::frameBytesAt(header, index) - bytes;
        if (grown >= wanted)
            return grown;
    }
    return -1;
}

// Makes frame `frame` `extra` bytes larger at a higher bitrate, the new bytes
// zero at its end. The frames after it are dropped: they are not written.
void growFrame(SegmentedEncode::Stretch &stretch, qint64 frame, int extra)
{
    const qint64 end = stretch.offsets[size_t(frame) + 1];
    stretch.bytes.resize(size_t(end));
    stretch.bytes.resize(size_t(end + extra), 0);
    unsigned char *header = stretch.bytes.data() + stretch.offsets[size_t(frame)];
    LameFrames::FrameInfo &info = stretch.frames[size_t(frame)];
    int index = (header[2] >> 4) + 1;
    while (LameFrames::frameBytesAt(header, index) != info.bytes + extra)
        ++index;
    header[2] = static_cast<unsigned char>((header[2] & 0x0F) | (index << 4));
    info = LameFrames::readFrame(header, info.bytes + extra);
    stretch.frames.resize(size_t(frame) + 1);
    stretch.offsets.resize(size_t(frame) + 2);
    stretch.offsets[size_t(frame) + 1] = end + extra;
}

// Calls `visit(j, p, n, room, needed)` for each frame j of [from, to) that
// both stretches hold (p and n its indices in `previous` and `following`)
// where the room `previous` leaves free before j (its own main_data_begin
// there, `room` bytes; `needed`, following's) lies in its frames from the
// stream's frame `emitFrom` on, until `visit` answers false.
template <typename Visit>
void forEachJoinFrame(const SegmentedEncode::Stretch &previous, qint64 emitFrom,
                      const SegmentedEncode::Stretch &following, qint64 from, qint64 to, Visit visit)
{
    for (qint64 j = from; j < to; ++j) {
        const qint64 p = j - previous.firstFrame;
        const qint64 n = j - following.firstFrame;
        if (p >= qint64(previous.frames.size()) || n >= qint64(following.frames.size()))
            return;
        const int room = previous.frames[size_t(p)].mainDataBegin;
        const int needed = following.frames[size_t(n)].mainDataBegin;
        if (roomBefore(previous, p, emitFrom - previous.firstFrame, room).size() == size_t(room)
            && !visit(j, p, n, room, needed))
            return;
    }
}

// The frame of [from, to) at which `following`'s main data fits in the room
// `previous` leaves free before it, with the fewest bytes left over: there the
// next encoding's reservoir is closest to what the stream had, so that it goes
// on as one encoding would. -1 when no frame does.
qint64 bestFit(const SegmentedEncode::Stretch &previous, qint64 emitFrom, const SegmentedEncode::Stretch &following,
               qint64 from, qint64 to)
{
    qint64 best = -1;
    int bestWaste = 0;
    forEachJoinFrame(previous, emitFrom, following, from, to, [&](qint64 j, qint64, qint64, int room, int needed) {
        if (needed <= room && (best < 0 || room - needed < bestWaste)) {
            best = j;
            bestWaste = room - needed;
        }
        return true;
    });
    return best;
}

} // namespace

// Each moved frame's main data begins where the one before it ends, or at its
// own place once that is free: there the layout is back in the encoding's own.
std::optional<SegmentedEncode::Shift> SegmentedEncode::shiftFor(const Stretch &stretch, qint64 first, int room,
                                                                qint64 limit)
{
    Shift shift;
    shift.first = first;
    shift.room = room;
    qint64 frameStart = 0;   // of the frame's main-data room in the stream, from frame `first`'s
    qint64 ownStart = 0;     // the same in the encoding's own layout
    qint64 nextFree = -room; // in the stream, the first byte the next frame's main data may take
    for (qint64 n = first;; ++n) {
        if (n == qint64(stretch.frames.size()))
            return limit >= n ? std::optional<Shift>(std::move(shift)) : std::nullopt;
        const LameFrames::FrameInfo &frame = stretch.frames[size_t(n)];
        // Where the frame's main data begins with its own main_data_begin.
        const qint64 own = frameStart - frame.mainDataBegin;
        if (n > first && own >= nextFree)
            return std::optional<Shift>(std::move(shift));
        const unsigned char *header = stretch.bytes.data() + stretch.offsets[size_t(n)];
        if (n >= limit || LameFrames::hasCrc(header))
            return std::nullopt;
        const qint64 begin = std::max(own, nextFree);
        const bool pad = (header[2] & 2) == 0;
        const qint64 frameEnd = frameStart + frame.bytes - frame.mainDataStart + (pad ? 1 : 0);
        if (begin > frameStart || begin + frame.mainDataBytes > frameEnd)
            return std::nullopt;
        shift.begins.push_back(int(frameStart - begin));
        shift.padded.push_back(pad);
        nextFree = begin + frame.mainDataBytes;
        ownStart += frame.bytes - frame.mainDataStart;
        frameStart = frameEnd;
    }
}

void SegmentedEncode::shiftMainData(Stretch &previous, const std::vector<qint64> &target, Stretch &following,
                                    const Shift &shift)
{
    const qint64 room = qint64(target.size());
    const qint64 first = shift.first;
    const qint64 end = shift.end();
    const int needed = following.frames[size_t(first)].mainDataBegin;
    // The following encoding's main data as it laid it out, from `needed`
    // bytes before frame `first` to the end of the moved frames.
    std::vector<qint64> own = roomBefore(following, first, 0, needed);
    const std::vector<qint64> moved = roomOf(following, first, end);
    own.insert(own.end(), moved.begin(), moved.end());
    const qint64 added = std::count(shift.padded.begin(), shift.padded.end(), true);
    std::vector<unsigned char> laid(size_t(room + qint64(moved.size()) + added), 0); // from `room` bytes before `first`
    qint64 frameStart = 0;
    qint64 ownStart = 0;
    for (qint64 n = first; n < end; ++n) {
        const LameFrames::FrameInfo &frame = following.frames[size_t(n)];
        const qint64 from = ownStart - frame.mainDataBegin + needed;
        const qint64 to = frameStart - shift.begins[size_t(n - first)] + room;
        for (int i = 0; i < frame.mainDataBytes; ++i)
            laid[size_t(to + i)] = following.bytes[size_t(own[size_t(from + i)])];
        ownStart += frame.bytes - frame.mainDataStart;
        frameStart += frame.bytes - frame.mainDataStart + (shift.padded[size_t(n - first)] ? 1 : 0);
    }
    // The frames after the moved ones keep their main_data_begin: the bytes
    // their main data has in the moved frames' room, as the encoding had them.
    if (end < qint64(following.frames.size())) {
        for (qint64 back = following.frames[size_t(end)].mainDataBegin; back > 0; --back)
            laid[size_t(frameStart - back + room)] = following.bytes[size_t(own[size_t(ownStart - back + needed)])];
    }
    for (qint64 i = 0; i < room; ++i)
        previous.bytes[size_t(target[size_t(i)])] = laid[size_t(i)];

    // The moved frames anew: header and side information, then their room.
    std::vector<unsigned char> bytes(following.bytes.begin(),
                                     following.bytes.begin() + following.offsets[size_t(first)]);
    bytes.reserve(following.bytes.size() + size_t(added));
    const unsigned char *data = laid.data() + room;
    for (qint64 n = first; n < end; ++n) {
        LameFrames::FrameInfo &frame = following.frames[size_t(n)];
        const size_t at = bytes.size();
        const unsigned char *header = following.bytes.data() + following.offsets[size_t(n)];
        bytes.insert(bytes.end(), header, header + frame.mainDataStart);
        const int begin = shift.begins[size_t(n - first)];
        LameFrames::setMainDataBegin(bytes.data() + at, begin);
        frame.mainDataBegin = begin;
        if (shift.padded[size_t(n - first)]) {
            bytes[at + 2] |= 2;
            ++frame.bytes;
        }
        const int frameRoom = frame.bytes - frame.mainDataStart;
        bytes.insert(bytes.end(), data, data + frameRoom);
        data += frameRoom;
    }
    const qint64 shifted = qint64(bytes.size()) - following.offsets[size_t(end)];
    bytes.insert(bytes.end(), following.bytes.begin() + following.offsets[size_t(end)], following.bytes.end());
    following.bytes = std::move(bytes);
    for (qint64 n = first; n <= qint64(following.frames.size()); ++n) {
        if (n > first && n <= end)
            following.offsets[size_t(n)] = following.offsets[size_t(n) - 1] + following.frames[size_t(n) - 1].bytes;
        else if (n > end)
            following.offsets[size_t(n)] += shifted;
    }
}

std::vector<qint64> SegmentedEncode::paddable(const Stretch &stretch, qint64 from, qint64 to, int wanted)
{
    constexpr int kMaxBegin = 511;
    std::vector<qint64> frames;
    int slack = kMaxBegin; // the fewest bytes the frames after the one looked at may yet move back
    for (qint64 g = to - 1; g >= from && int(frames.size()) < wanted; --g) {
        const unsigned char *header = stretch.bytes.data() + stretch.offsets[size_t(g)];
        if (LameFrames::hasCrc(header))
            return {};
        if ((header[2] & 2) == 0 && slack > 0) {
            frames.push_back(g);
            --slack;
        }
        slack = std::min(slack, kMaxBegin - stretch.frames[size_t(g)].mainDataBegin);
    }
    return frames;
}

void SegmentedEncode::padFrames(Stretch &stretch, const std::vector<qint64> &padded, qint64 to)
{
    const qint64 from = padded.back();
    std::vector<unsigned char> data;
    for (const qint64 at : roomOf(stretch, from, to))
        data.push_back(stretch.bytes[size_t(at)]);
    data.resize(data.size() + padded.size(), 0);
    std::vector<unsigned char> bytes(stretch.bytes.begin(), stretch.bytes.begin() + stretch.offsets[size_t(from)]);
    bytes.reserve(stretch.bytes.size() + padded.size());
    int before = 0; // padding bytes before the frame
    size_t taken = 0;
    for (qint64 g = from; g < to; ++g) {
        LameFrames::FrameInfo &frame = stretch.frames[size_t(g)];
        const unsigned char *header = stretch.bytes.data() + stretch.offsets[size_t(g)];
        const size_t at = bytes.size();
        bytes.insert(bytes.end(), header, header + frame.mainDataStart);
        frame.mainDataBegin += before;
        LameFrames::setMainDataBegin(bytes.data() + at, frame.mainDataBegin);
        if (std::find(padded.begin(), padded.end(), g) != padded.end()) {
            bytes[at + 2] |= 2;
            ++frame.bytes;
            ++before;
        }
        const size_t frameRoom = size_t(frame.bytes - frame.mainDataStart);
        bytes.insert(bytes.end(), data.begin() + qint64(taken), data.begin() + qint64(taken + frameRoom));
        taken += frameRoom;
    }
    bytes.insert(bytes.end(), stretch.bytes.begin() + stretch.offsets[size_t(to)], stretch.bytes.end());
    stretch.bytes = std::move(bytes);
    for (qint64 g = from + 1; g <= qint64(stretch.frames.size()); ++g) {
        if (g <= to)
            stretch.offsets[size_t(g)] = stretch.offsets[size_t(g) - 1] + stretch.frames[size_t(g) - 1].bytes;
        else
            stretch.offsets[size_t(g)] += before;
        // The frames from `to` on are not written after a join there: their
        // main_data_begin is only noted, as the room they leave before them.
        if (g >= to && g < qint64(stretch.frames.size()))
            stretch.frames[size_t(g)].mainDataBegin += before;
    }
}

SegmentedEncode::SegmentedEncode(const EncodePlan &plan, int channels, WorkPool &pool, int threads, int segmentFrames)
    : m_plan(plan),
      m_channels(channels),
      m_pool(pool),
      m_threads(std::max(threads, 0)),
      m_segmentFrames(std::max(segmentFrames, kMinSegmentFrames)),
      m_silentFrames(plan.vbrQuality < 0 && !plan.plainJoins ? kSilentFrames : 0)
{
}

qint64 SegmentedEncode::inputFrameOf(qint64 nominal) const
{
    if (m_plan.vbrQuality < 0)
        return std::max<qint64>(0, nominal - kConstantLeadIn);
    return std::max<qint64>(0, nominal - kLeadIn);
}

SegmentedEncode::~SegmentedEncode() = default;

int SegmentedEncode::threadsNow() const
{
    return m_threads > 0 ? m_threads : m_pool.shareOfCores();
}

void SegmentedEncode::launch(Segment &segment, qint64 countTo, const std::stop_token &stop)
{
    segment.encoder = std::make_unique<Encoder>(*this, segment, countTo, stop);
    try {
        m_pool.start(*segment.encoder);
    } catch (const std::system_error &) {
        segment.encoder->run(std::stop_token()); // no thread to be had: encoded here, at once
    }
}

void SegmentedEncode::waitFor(const Segment &segment)
{
    if (segment.encoder)
        segment.encoder->wait(false);
}

int SegmentedEncode::segmentFramesFor(const EncodePlan &plan)
{
    if (plan.segmentFrames > 0)
        return std::max(plan.segmentFrames, kMinSegmentFrames);
    return std::max(kMinSegmentFrames, plan.outputRate * kSegmentSeconds / kSamplesPerFrame);
}

void SegmentedEncode::raiseProgress(qint64 frames) const
{
    const qint32 value = qint32(std::min<qint64>(1 + frames, m_framesCap));
    qint32 seen = m_framesDone->load(std::memory_order_relaxed);
    while (seen < value && !m_framesDone->compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}

bool SegmentedEncode::encodeStretch(const float *pcm, qint64 samples, qint64 firstFrame, int silentFrames,
                                    const std::function<bool()> &cancelled, Stretch *stretch, QString *failure,
                                    qint64 countFrom, qint64 countTo) const
{
    qint64 counted = 0; // of the stream's frames [countFrom, countTo), what this encoding has made
    const LamePtr lame = makeLame(m_channels, m_plan, false);
    const auto lameFailed = [&](int code) {
        *failure = QStringLiteral("Encoding %1 failed: the MP3 encoder stopped with error %2.")
                       .arg(quoted(m_plan.wavPath))
                       .arg(code);
        return false;
    };
    if (!lame)
        return lameFailed(-1);
    constexpr int kBlock = EncodeJob::kBlockFrames;
    std::vector<unsigned char> mp3(size_t(1.25 * kBlock) + 7200);
    stretch->firstFrame = firstFrame;
    stretch->bytes.clear();
    stretch->bytes.reserve(size_t(samples / kSamplesPerFrame + 4) * 700);
    // The silence, as one block: its frames are the stretch's first.
    if (silentFrames > 0) {
        stretch->firstFrame -= silentFrames;
        firstFrame -= silentFrames;
        const std::vector<float> silence(size_t(silentFrames) * kSamplesPerFrame * size_t(m_channels), 0.0f);
        std::vector<unsigned char> out(size_t(1.25 * double(silence.size() / size_t(m_channels))) + 7200);
        const int bytes = encodeInterleaved(lame.get(), m_channels, silence.data(), silentFrames * kSamplesPerFrame,
                                            out.data(), int(out.size()));
        if (bytes < 0)
            return lameFailed(bytes);
        stretch->bytes.insert(stretch->bytes.end(), out.begin(), out.begin() + bytes);
    }
    for (qint64 done = 0; done < samples; done += kBlock) {
        if (cancelled())
            return false;
        const int frames = int(std::min<qint64>(kBlock, samples - done));
        const int bytes = encodeInterleaved(lame.get(), m_channels, pcm + done * m_channels, frames, mp3.data(),
                                            int(mp3.size()));
        if (bytes < 0)
            return lameFailed(bytes);
        stretch->bytes.insert(stretch->bytes.end(), mp3.begin(), mp3.begin() + bytes);
        const qint64 made = std::clamp<qint64>(firstFrame + lame_get_frameNum(lame.get()), countFrom, countTo)
            - countFrom;
        if (made > counted) {
            raiseProgress(m_framesEncoded.fetch_add(made - counted, std::memory_order_relaxed) + made - counted);
            counted = made;
        }
    }
    const int bytes = lame_encode_flush(lame.get(), mp3.data(), int(mp3.size()));
    if (bytes < 0)
        return lameFailed(bytes);
    stretch->bytes.insert(stretch->bytes.end(), mp3.begin(), mp3.begin() + bytes);

    stretch->offsets.clear();
    stretch->frames.clear();
    const qint64 size = qint64(stretch->bytes.size());
    for (qint64 at = 0; at < size;) {
        const LameFrames::FrameInfo frame = LameFrames::readFrame(stretch->bytes.data() + at, size - at);
        if (frame.bytes == 0) {
            *failure = QStringLiteral("Encoding %1 failed: the MP3 encoder made a frame that cannot be read.")
                           .arg(quoted(m_plan.wavPath));
            return false;
        }
        stretch->offsets.push_back(at);
        stretch->frames.push_back(frame);
        at += frame.bytes;
    }
    stretch->offsets.push_back(size);
    return true;
}

// Writes the current segment's frames from m_emitFrom up to the stream's frame `endFrame`.
bool SegmentedEncode::writeUpTo(qint64 endFrame, QString *failure)
{
    const Stretch &stretch = m_current->stretch;
    const qint64 from = m_emitFrom - stretch.firstFrame;
    const qint64 to = endFrame - stretch.firstFrame;
    if (to <= from)
        return true;
    for (qint64 f = from; f < to; ++f)
        m_summary.addFrame(stretch.bytes.data() + stretch.offsets[size_t(f)], stretch.frames[size_t(f)].bytes,
                           stretch.frames[size_t(f)].kbps);
    const qint64 start = stretch.offsets[size_t(from)];
    const qint64 end = stretch.offsets[size_t(to)];
    QString reason;
    if (!m_output->write(stretch.bytes.data() + start, end - start, &reason)) {
        *failure = QStringLiteral("Writing the MP3 file %1 failed: %2.").arg(quoted(m_plan.mp3Path), reason);
        return false;
    }
    const qint64 last = stretch.offsets[size_t(to) - 1];
    m_lastFrame.assign(stretch.bytes.begin() + last, stretch.bytes.begin() + end);
    m_emitFrom = endFrame;
    raiseProgress(m_summary.frames());
    return true;
}

// Writes the current encoding up to frame j, the room it leaves before j
// (after `extra` bytes more of the frame before j, see growFrame()) holding
// the start of the next encoding's main data at j, and goes on with the next.
bool SegmentedEncode::joinAt(Segment &&next, qint64 j, int extra, QString *failure)
{
    Stretch &previous = m_current->stretch;
    const Stretch &following = next.stretch;
    const qint64 p = j - previous.firstFrame;
    const qint64 n = j - following.firstFrame;
    const int room = previous.frames[size_t(p)].mainDataBegin;
    const int needed = following.frames[size_t(n)].mainDataBegin;
    if (extra > 0)
        growFrame(previous, p - 1, extra);
    const std::vector<qint64> target = roomBefore(previous, p, m_emitFrom - previous.firstFrame, room + extra);
    const std::vector<qint64> source = roomBefore(following, n, 0, needed);
    for (size_t i = 0; i < target.size(); ++i)
        previous.bytes[size_t(target[i])] = 0;
    for (size_t i = 0; i < source.size(); ++i)
        previous.bytes[size_t(target[target.size() - source.size() + i])] = following.bytes[size_t(source[i])];
    if (!writeUpTo(j, failure))
        return false;
    m_current = std::make_unique<Segment>(std::move(next));
    return true;
}

int SegmentedEncode::bridge(Segment &next, const Bridge &kind, const std::function<bool()> &cancelled, QString *failure)
{
    const qint64 start = next.nominalFrame - kind.leadIn;
    const qint64 available = qint64(next.pcm.size()) / m_channels / kSamplesPerFrame + next.inputFrame;
    const qint64 end = std::min(next.nominalFrame + kBridgeFrames + kTail, available);
    if (start < next.inputFrame || end - kTail <= next.nominalFrame)
        return 0;
    Segment bridge;
    bridge.inputFrame = start;
    bridge.nominalFrame = next.nominalFrame;
    const auto at = [&](qint64 frame) {
        return next.pcm.begin() + (frame - next.inputFrame) * kSamplesPerFrame * m_channels;
    };
    bridge.pcm.assign(at(start), end == available ? next.pcm.end() : at(end));
    if (!encodeStretch(bridge.pcm.data(), qint64(bridge.pcm.size()) / m_channels, start, kind.silentFrames, cancelled,
                       &bridge.stretch, failure))
        return -1;
    bridge.ok = true;
    // Into the bridge from its first usable frame to the end of the overlap,
    // out of it before its last frames, which depend on where its audio ends.
    const qint64 into = bestFit(m_current->stretch, m_emitFrom, bridge.stretch, start + kind.firstUsable,
                                next.nominalFrame + kOverlap);
    if (into < 0)
        return 0;
    const qint64 out = bestFit(bridge.stretch, into, next.stretch, into + 1, end == available ? end : end - kTail);
    if (out < 0)
        return 0;
    if (!joinAt(std::move(bridge), into, 0, failure) || !joinAt(std::move(next), out, 0, failure))
        return -1;
    ++m_joins;
    ++m_bridged;
    return 1;
}

// Joins the next segment's encoding to the current one (see the class comment).
bool SegmentedEncode::absorb(Segment &&next, const std::function<bool()> &cancelled, QString *failure)
{
    if (!next.ok) {
        *failure = next.failure;
        return false;
    }
    if (!m_current) {
        m_current = std::make_unique<Segment>(std::move(next));
        m_emitFrom = m_current->stretch.firstFrame;
        return true;
    }
    // Encoders started elsewhere reach other reservoir levels: when nothing
    // else joins, the next segment is encoded again with a longer lead-in, a
    // few times.
    const auto counted = [this](int grownFrames) {
        ++m_joins;
        m_grown += grownFrames;
        return true;
    };
    for (int attempt = 0;; ++attempt) {
        Stretch &previous = m_current->stretch;
        const Stretch &following = next.stretch;
        const qint64 emitFrom = m_emitFrom - previous.firstFrame;
        // The frame whose main data fits with the fewest bytes left over. With
        // a variable bitrate, failing that, the first frame where it fits once
        // the frame before it is made a bitrate step or two larger (the room
        // that adds is ancillary, zero bytes).
        qint64 best = bestFit(previous, m_emitFrom, following, next.nominalFrame, next.nominalFrame + kOverlap);
        qint64 grown = -1;
        int growth = 0;
        std::optional<Shift> shift;
        qint64 shiftAt = -1;
        // A moved layout must be back in the encoding's own before the next
        // join's frames, which may be encoded again as they are (see below).
        const qint64 shiftLimit = next.last ? std::numeric_limits<qint64>::max()
                                            : next.nominalFrame + m_segmentFrames - following.firstFrame;
        const qint64 window = next.nominalFrame + kOverlap;
        forEachJoinFrame(previous, m_emitFrom, following, next.nominalFrame, window,
                         [&](qint64 j, qint64 p, qint64 n, int room, int needed) {
                             if (needed <= room)
                                 return true;
                             std::optional<Shift> candidate = shiftFor(following, n, room, shiftLimit);
                             if (candidate && (!shift || candidate->begins.size() < shift->begins.size())) {
                                 shift = std::move(candidate);
                                 shiftAt = j;
                             }
                             if (grown < 0 && m_plan.vbrQuality >= 0) {
                                 growth = growthFor(previous, p - 1, needed - room);
                                 grown = growth > 0 ? j : -1;
                             }
                             return true;
                         });
        if (best >= 0)
            return joinAt(std::move(next), best, 0, failure) && counted(0);
        // Failing that, the room before the join grows by a byte for each
        // frame before it that gets the padding byte, which costs no more
        // than that byte: the main data before it stays as it is.
        std::vector<qint64> pads;
        if (!shift) {
            forEachJoinFrame(previous, m_emitFrom, following, next.nominalFrame, window,
                             [&](qint64 j, qint64 p, qint64 n, int room, int needed) {
                                 if (needed <= room)
                                     return true;
                                 pads = paddable(previous, emitFrom, p, needed - room);
                                 if (pads.empty())
                                     return true;
                                 if (room + int(pads.size()) >= needed)
                                     best = j;
                                 else if ((shift = shiftFor(following, n, room + int(pads.size()), shiftLimit)))
                                     shiftAt = j;
                                 return best < 0 && !shift;
                             });
        }
        if (best >= 0 || shift) {
            const qint64 j = best >= 0 ? best : shiftAt;
            if (!pads.empty())
                padFrames(previous, pads, j - previous.firstFrame);
            if (best >= 0)
                return joinAt(std::move(next), best, 0, failure) && counted(0);
        }
        if (shift) {
            const qint64 p = shiftAt - previous.firstFrame;
            shiftMainData(previous, roomBefore(previous, p, emitFrom, shift->room), next.stretch, *shift);
            next.ownFrom = following.firstFrame + shift->end();
            if (!writeUpTo(shiftAt, failure))
                return false;
            m_current = std::make_unique<Segment>(std::move(next));
            ++m_joins;
            ++m_shifted;
            return true;
        }
        if (grown >= 0)
            return joinAt(std::move(next), grown, growth, failure) && counted(1);
        // Failing those, a bridge, warm and then cold (see the class comment).
        if (attempt == 0 && !m_plan.plainJoins) {
            for (const Bridge &kind : {kWarmBridge, kColdBridge}) {
                const int bridged = bridge(next, kind, cancelled, failure);
                if (bridged != 0)
                    return bridged > 0;
            }
        }

        const qint64 earlier = next.inputFrame - kReseedFrames;
        if (attempt == kReseeds || earlier < m_current->inputFrame)
            break;
        ++m_reseeded;
        std::vector<float> pcm(
            m_current->pcm.begin() + (earlier - m_current->inputFrame) * kSamplesPerFrame * m_channels,
            m_current->pcm.begin() + (next.inputFrame - m_current->inputFrame) * kSamplesPerFrame * m_channels);
        pcm.insert(pcm.end(), next.pcm.begin(), next.pcm.end());
        next.pcm = std::move(pcm);
        next.inputFrame = earlier;
        if (!encodeStretch(next.pcm.data(), qint64(next.pcm.size()) / m_channels, earlier, silenceBefore(earlier),
                           cancelled, &next.stretch, failure))
            return false;
    }

    // No frame allows a join: the current segment is encoded again on through
    // the next one, from the same start.
    ++m_retries;
    const Stretch &previous = m_current->stretch;
    Segment merged;
    merged.inputFrame = m_current->inputFrame;
    merged.nominalFrame = m_current->nominalFrame;
    const qint64 kept = (next.inputFrame - m_current->inputFrame) * kSamplesPerFrame * m_channels;
    merged.pcm.reserve(size_t(kept) + next.pcm.size());
    merged.pcm.assign(m_current->pcm.begin(), m_current->pcm.begin() + kept);
    merged.pcm.insert(merged.pcm.end(), next.pcm.begin(), next.pcm.end());
    next.pcm = {};
    if (!encodeStretch(merged.pcm.data(), qint64(merged.pcm.size()) / m_channels, merged.inputFrame,
                       silenceBefore(merged.inputFrame), cancelled, &merged.stretch, failure))
        return false;
    // Up to the next segment's start the two encodings had the same input and
    // the same look-ahead: they must agree, or what was joined before is wrong.
    // The frames whose main data a join moved are taken over as they were
    // written; from there on they must be the same bytes.
    Stretch &again = merged.stretch;
    const size_t keptFrames = size_t(std::max<qint64>(0, m_current->ownFrom - previous.firstFrame));
    const size_t to = size_t(next.nominalFrame - previous.firstFrame);
    if (again.frames.size() < to
        || !std::equal(again.bytes.begin() + again.offsets[keptFrames], again.bytes.begin() + again.offsets[to],
                       previous.bytes.begin() + previous.offsets[keptFrames],
                       previous.bytes.begin() + previous.offsets[to])) {
        *failure =
            QStringLiteral("Encoding %1 failed: two encodings of the same audio differ.").arg(quoted(m_plan.wavPath));
        return false;
    }
    if (keptFrames > 0) {
        const qint64 moved = previous.offsets[keptFrames] - again.offsets[keptFrames];
        again.bytes.erase(again.bytes.begin(), again.bytes.begin() + again.offsets[keptFrames]);
        again.bytes.insert(again.bytes.begin(), previous.bytes.begin(),
                           previous.bytes.begin() + previous.offsets[keptFrames]);
        std::copy(previous.frames.begin(), previous.frames.begin() + qint64(keptFrames), again.frames.begin());
        std::copy(previous.offsets.begin(), previous.offsets.begin() + qint64(keptFrames), again.offsets.begin());
        for (size_t f = keptFrames; f < again.offsets.size(); ++f)
            again.offsets[f] += moved;
    }
    merged.ownFrom = m_current->ownFrom;
    merged.last = next.last;
    merged.ok = true;
    m_current = std::make_unique<Segment>(std::move(merged));
    return true;
}

bool SegmentedEncode::run(const Source &source, AtomicFile &output, std::stop_token stop,
                          std::atomic<qint32> &framesDone, qint32 framesCap, QString *failure)
{
    m_output = &output;
    m_framesDone = &framesDone;
    m_framesCap = framesCap;
    const qint64 S = m_segmentFrames;
    const qint64 chunk = EncodeJob::kBlockFrames;

    // The audio read and not yet handed to a segment, from frame windowFrame on.
    std::vector<float> window;
    qint64 windowFrame = 0;
    bool ended = false;
    const auto windowSamples = [&] { return qint64(window.size()) / m_channels; };
    // Reads until the window reaches sample `end` or the audio ends; false on
    // a failure or when stopped.
    const auto fill = [&](qint64 end) {
        while (!ended && windowFrame * kSamplesPerFrame + windowSamples() < end) {
            if (stop.stop_requested())
                return false;
            const size_t had = window.size();
            window.resize(had + size_t(chunk * m_channels));
            const qint64 n = source(window.data() + had, chunk);
            window.resize(had + size_t(std::max<qint64>(n, 0) * m_channels));
            if (n < 0)
                return false;
            ended = n == 0;
            m_samples += std::max<qint64>(n, 0);
        }
        return true;
    };

    // Its segments stay where they are (a deque's push_back and pop_front move
    // no other element) while their encoders write into them.
    std::deque<Segment> inFlight;
    const auto coordinatorCancelled = [&stop] { return stop.stop_requested(); };
    const auto collect = [&]() {
        waitFor(inFlight.front()); // before the segment moves: its encoder writes into it
        inFlight.front().encoder.reset();
        Segment segment = std::move(inFlight.front());
        inFlight.pop_front();
        return absorb(std::move(segment), coordinatorCancelled, failure);
    };

    for (qint64 k = 0;; ++k) {
        if (stop.stop_requested())
            return false;
        const qint64 nominal = k * S;
        const qint64 inputFrame = inputFrameOf(nominal);
        // The segment runs into the next one's overlap, unless the rest of the
        // audio is too short for a segment of its own: then it takes the rest.
        const qint64 nextEnd = (nominal + 2 * S) * kSamplesPerFrame;
        if (!fill(nextEnd))
            return false;
        const qint64 available = windowFrame * kSamplesPerFrame + windowSamples();
        const bool last = ended && available < nextEnd;
        const qint64 end = last ? available : (nominal + S + kOverlap + kTail) * kSamplesPerFrame;

        Segment segment;
        segment.inputFrame = inputFrame;
        segment.nominalFrame = nominal;
        segment.last = last;
        const qint64 begin = (inputFrame - windowFrame) * kSamplesPerFrame * m_channels;
        segment.pcm.assign(window.begin() + begin,
                           window.begin() + (end - windowFrame * kSamplesPerFrame) * m_channels);
        if (!last) {
            const qint64 nextInput = inputFrameOf(nominal + S);
            window.erase(window.begin(), window.begin() + (nextInput - windowFrame) * kSamplesPerFrame * m_channels);
            windowFrame = nextInput;
        } else {
            window = {};
        }
        inFlight.push_back(std::move(segment));
        Segment &started = inFlight.back();
        // Progress counts each segment's own frames as its encoder makes them.
        const qint64 countTo = last ? std::numeric_limits<qint64>::max() : nominal + S;
        launch(started, countTo, stop);
        // The share is looked at anew each time: jobs started since take their part.
        while (qint64(inFlight.size()) >= threadsNow() || (last && !inFlight.empty())) {
            if (!collect())
                return false;
        }
        if (last)
            break;
    }
    if (stop.stop_requested())
        return false;
    return writeUpTo(m_current->stretch.firstFrame + qint64(m_current->stretch.frames.size()), failure);
}
