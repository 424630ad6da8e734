#include "engine/paralleldecode.h"

#include "core/workpool.h"
#include "engine/bufferedfilesource.h"
#include "engine/mpg123decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace paralleldecode {

namespace {

QString cutShort()
{
    return QStringLiteral("the file was cut short while it was read");
}

QString outOfStep()
{
    return QStringLiteral("its frames did not decode as they were found");
}

// What every segment is decoded with.
struct Stream {
    Mpg123Decoder::Layout layout;
    int rate = 0;
    int channels = 0;
    int samplesPerFrame = 0;
    qint64 sampleCount = 0;
    const std::vector<qint64> *offsets = nullptr; // each frame's, when the plan lists them
};

struct HandleDeleter {
    void operator()(mpg123_handle *handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// Frames checked where two segments meet. A segment's pre-roll (and, in
// layer III, its primer) puts the bit reservoir, the transform's overlap and
// the synthesis filter as one pass has them, so the frames that start a
// segment are those the handle that decoded the segment before gives when it
// goes on. Should a stream still differ there (one whose frames one pass
// itself cannot all decode, say), the segment is decoded again by going on
// from the segment before (see run()).
constexpr qint64 CheckedFrames = 32;

// The stream as a segment's handle reads it: the segment's primer, if it has
// one, then the file from the segment's opening on.
struct PrimedSource {
    std::vector<unsigned char> primer;
    BufferedFileSource file;
    off_t position = 0;

    off_t size() const { return off_t(primer.size()) + file.size; }

    mpg123_ssize_t read(void *out, size_t count)
    {
        auto *dest = static_cast<unsigned char *>(out);
        size_t done = 0;
        if (position < off_t(primer.size())) {
            done = std::min(count, primer.size() - size_t(position));
            std::memcpy(dest, primer.data() + position, done);
            position += off_t(done);
        }
        if (done == count)
            return mpg123_ssize_t(done);
        file.position = position - off_t(primer.size());
        const mpg123_ssize_t got = file.read(dest + done, count - done);
        if (got < 0)
            return done > 0 ? mpg123_ssize_t(done) : -1;
        position += off_t(got);
        return mpg123_ssize_t(done) + got;
    }

    off_t seek(off_t offset, int whence) { return seekStream(&position, size(), offset, whence); }

    static mpg123_ssize_t readCallback(void *self, void *out, size_t count)
    {
        return static_cast<PrimedSource *>(self)->read(out, count);
    }
    static off_t seekCallback(void *self, off_t offset, int whence)
    {
        return static_cast<PrimedSource *>(self)->seek(offset, whence);
    }
};

// One libmpg123 handle reading the file from a frame boundary on, frame by
// frame. Each opening takes a fresh handle, so that decoding from the same
// place always gives the same samples.
class Cursor {
public:
    explicit Cursor(const Stream &stream) : m_stream(stream)
    {
        // Not make_unique: that would zero the 64 KiB buffer, which the first read fills anyway.
        m_source.reset(new PrimedSource);
        m_source->file.fd = stream.layout.fd;
        m_source->file.ownsFd = false;
        m_source->file.wholeSize = off_t(stream.layout.fileSize);
    }

    // Opens the stream where `segment` opens: its primer, then frame first - preroll.
    bool open(const mpegframes::Segment &segment, QString *failure)
    {
        int error = MPG123_OK;
        m_handle.reset(mpg123_new(nullptr, &error));
        m_source->primer = segment.primer;
        m_source->position = 0;
        m_source->file.rebase(off_t(segment.openAt));
        m_source->file.position = 0;
        m_source->file.truncated = false;
        m_openAt = segment.openAt - qint64(segment.primer.size());
        m_base = segment.first - segment.preroll - (segment.primer.empty() ? 0 : 1);
        m_next = m_base;
        m_tolerantUntil = segment.first;
        // Damage is passed over however long it is, as one pass does.
        if (!m_handle || !Mpg123Decoder::configureHandle(m_handle.get(), false)
            || mpg123_param(m_handle.get(), MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK
            || mpg123_replace_reader_handle(m_handle.get(), &PrimedSource::readCallback, &PrimedSource::seekCallback,
                                            nullptr)
                != MPG123_OK
            || mpg123_open_handle(m_handle.get(), m_source.get()) != MPG123_OK) {
            *failure = QStringLiteral("the MP3 decoder cannot read it");
            return false;
        }
        return true;
    }

    bool isOpen() const { return m_handle != nullptr; }
    void close() { m_handle.reset(); }
    qint64 nextIndex() const { return m_next; }

    // Decodes the next frame: its samples (samplesPerFrame per channel) and
    // the offset in the file where it starts. Errors are passed over in the
    // pre-roll, whose first frames may lack main data of frames before them.
    bool next(const int16_t **samples, qint64 *offset, QString *failure)
    {
        for (;;) {
            off_t number = 0;
            unsigned char *audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(m_handle.get(), &number, &audio, &bytes);
            if (result == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                mpg123_getformat(m_handle.get(), &rate, &channels, &encoding);
                if (rate != m_stream.rate || channels != m_stream.channels) {
                    *failure = outOfStep();
                    return false;
                }
                continue;
            }
            if (result != MPG123_OK) {
                if (!m_source->file.truncated && result != MPG123_DONE && m_next < m_tolerantUntil) {
                    ++m_next;
                    continue;
                }
                *failure = m_source->file.truncated ? cutShort() : outOfStep();
                return false;
            }
            if (m_base + qint64(number) != m_next
                || bytes != size_t(m_stream.samplesPerFrame) * size_t(m_stream.channels) * sizeof(int16_t)) {
                *failure = outOfStep();
                return false;
            }
            ++m_next;
            *samples = reinterpret_cast<const int16_t *>(audio);
            *offset = m_openAt + qint64(mpg123_framepos(m_handle.get()));
            return true;
        }
    }

private:
    const Stream &m_stream;
    std::unique_ptr<PrimedSource> m_source;
    Handle m_handle;
    qint64 m_openAt = 0;
    qint64 m_base = 0;
    qint64 m_next = 0;
    qint64 m_tolerantUntil = 0;
};

// Appends to `out` what one pass keeps of frame `index`'s samples: one pass
// trims leadingSamples off the start of all the frames' samples, and ends
// after sampleCount.
void appendKept(const Stream &stream, qint64 index, const int16_t *samples, std::vector<int16_t> &out)
{
    const qint64 spf = stream.samplesPerFrame;
    const size_t channels = size_t(stream.channels);
    const qint64 keepFrom = stream.layout.leadingSamples;
    const qint64 keepTo = keepFrom + stream.sampleCount;
    const qint64 frameStart = index * spf;
    const qint64 from = std::clamp(keepFrom, frameStart, frameStart + spf);
    const qint64 to = std::clamp(keepTo, frameStart, frameStart + spf);
    out.insert(out.end(), samples + size_t(from - frameStart) * channels, samples + size_t(to - frameStart) * channels);
}

// What decoding a segment gives: the samples one pass keeps of its frames,
// its first CheckedFrames frames whole, and the CheckedFrames frames after it
// whole, decoded by going on (fewer at the end of the stream).
struct Decoded {
    std::vector<int16_t> kept;
    std::vector<int16_t> head;
    std::vector<int16_t> tail;
};

// Decodes with `cursor`, which stands at or before `segment`'s first frame,
// on to `tailEnd`: the segment's frames and the frames after it.
bool decodeOn(Cursor &cursor, const Stream &stream, const mpegframes::Segment &segment, qint64 tailEnd, Decoded &out,
              const std::atomic<bool> &paused, const std::stop_token &stop, QString *failure)
{
    out.kept.clear();
    out.head.clear();
    out.tail.clear();
    const size_t frameValues = size_t(stream.samplesPerFrame) * size_t(stream.channels);
    const qint64 end = segment.first + segment.frames;
    while (cursor.nextIndex() < tailEnd) {
        while (paused.load() && !stop.stop_requested())
            paused.wait(true);
        if (stop.stop_requested())
            return false;
        const qint64 index = cursor.nextIndex();
        const int16_t *samples = nullptr;
        qint64 offset = 0;
        if (!cursor.next(&samples, &offset, failure))
            return false;
        if (index < segment.first)
            continue;
        if (stream.offsets && (size_t(index) >= stream.offsets->size() || (*stream.offsets)[size_t(index)] != offset)) {
            *failure = outOfStep(); // found elsewhere than one pass finds it
            return false;
        }
        if (index >= end) {
            out.tail.insert(out.tail.end(), samples, samples + frameValues);
            continue;
        }
        appendKept(stream, index, samples, out.kept);
        if (index < segment.first + CheckedFrames)
            out.head.insert(out.head.end(), samples, samples + frameValues);
        if (index == end - 1 && offset != segment.lastAt) {
            *failure = outOfStep();
            return false;
        }
    }
    return true;
}

qint64 tailEnd(const std::vector<mpegframes::Segment> &segments, size_t segment)
{
    const qint64 end = segments[segment].first + segments[segment].frames;
    if (segment + 1 >= segments.size())
        return end;
    return std::min(end + CheckedFrames, segments[segment + 1].first + segments[segment + 1].frames);
}

enum class SlotState { Free, Busy, Ready, Failed };

struct Slot {
    Decoded decoded;
    SlotState state = SlotState::Free;
    QString failure;
};

// What the writing thread and the decoding threads share, under `mutex`.
struct Shared {
    Shared(const Stream &stream, const std::vector<mpegframes::Segment> &segments, const std::atomic<bool> &paused,
           std::stop_token stop)
        : stream(stream),
          segments(segments),
          paused(paused),
          stop(std::move(stop))
    {
    }

    const Stream &stream;
    const std::vector<mpegframes::Segment> &segments;
    const std::atomic<bool> &paused;
    std::stop_token stop;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<Slot> ring; // segment s in ring[s % ring.size()]
    size_t nextToTake = 0;
    size_t nextToWrite = 0;
    bool finished = false; // the writer wants no more
    int running = 0;       // workers whose run() has not returned
};

class Worker final : public WorkPool::Task {
public:
    explicit Worker(Shared &shared) : m_shared(shared) {}

    void run(std::stop_token) override
    {
        // The pool's stop reaches the job's token, which the segments watch.
        work();
        std::lock_guard lock(m_shared.mutex);
        --m_shared.running;
        m_shared.changed.notify_all();
    }

private:
    void work()
    {
        Shared &shared = m_shared;
        Cursor cursor(shared.stream);
        for (;;) {
            std::unique_lock lock(shared.mutex);
            shared.changed.wait(lock, [&] {
                return shared.finished || shared.nextToTake >= shared.segments.size()
                    || shared.nextToTake < shared.nextToWrite + shared.ring.size();
            });
            if (shared.finished || shared.nextToTake >= shared.segments.size())
                return;
            const size_t segment = shared.nextToTake++;
            Slot &slot = shared.ring[segment % shared.ring.size()];
            slot.state = SlotState::Busy;
            lock.unlock();
            QString failure;
            const mpegframes::Segment &plan = shared.segments[segment];
            const bool done = cursor.open(plan, &failure)
                && decodeOn(cursor, shared.stream, plan, tailEnd(shared.segments, segment), slot.decoded, shared.paused,
                            shared.stop, &failure);
            cursor.close();
            lock.lock();
            slot.state = done ? SlotState::Ready : SlotState::Failed;
            slot.failure = failure;
            shared.changed.notify_all();
        }
    }

    Shared &m_shared;
};

} // namespace

Outcome run(const Mpg123Decoder &decoder, const mpegframes::Plan &plan, int threads, WorkPool &pool,
            const std::function<bool(const int16_t *, qint64, QString *)> &write, const std::atomic<bool> &paused,
            std::stop_token stop, QString *failure, Stats *stats)
{
    const Stream stream{decoder.layout(),      decoder.sampleRate(),
                        decoder.channels(),    decoder.samplesPerFrame(),
                        decoder.sampleCount(), plan.offsets.empty() ? nullptr : &plan.offsets};
    const std::vector<mpegframes::Segment> &segments = plan.segments;
    Shared shared(stream, segments, paused, stop);
    threads = std::clamp<int>(threads, 1, int(segments.size()));
    shared.ring.resize(size_t(threads) + 2);
    // Room for a whole segment from the start: a vector grown step by step
    // would touch several times the memory, page by page.
    qint64 longest = 0;
    for (const mpegframes::Segment &segment : segments)
        longest = std::max(longest, segment.frames);
    const size_t frameValues = size_t(stream.samplesPerFrame) * size_t(stream.channels);
    for (Slot &slot : shared.ring) {
        slot.decoded.kept.reserve(size_t(longest) * frameValues);
        slot.decoded.head.reserve(size_t(std::min(longest, CheckedFrames)) * frameValues);
        slot.decoded.tail.reserve(size_t(CheckedFrames) * frameValues);
    }
    std::vector<std::unique_ptr<Worker>> workers;
    workers.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i) {
        workers.push_back(std::make_unique<Worker>(shared));
        std::lock_guard lock(shared.mutex);
        ++shared.running;
        try {
            pool.start(*workers.back());
        } catch (...) {
            --shared.running; // fewer threads, or none: then nothing is decoded, and that is said below
            workers.pop_back();
            break;
        }
    }

    Outcome outcome = Outcome::Done;
    if (workers.empty()) {
        *failure = QStringLiteral("no thread could be started to decode it");
        outcome = Outcome::Failed;
    }
    // The last segment's frames that follow it, as one pass gives them: from
    // the worker that decoded it, or from `exact` when this thread did.
    std::vector<int16_t> previousTail;
    Cursor exact(stream);
    Decoded again;
    for (size_t segment = 0; outcome == Outcome::Done && segment < segments.size(); ++segment) {
        Slot &slot = shared.ring[segment % shared.ring.size()];
        std::unique_lock lock(shared.mutex);
        const bool settled = shared.changed.wait(lock, stop, [&] {
            return shared.nextToTake > segment && (slot.state == SlotState::Ready || slot.state == SlotState::Failed);
        });
        if (!settled) {
            outcome = Outcome::Stopped;
            break;
        }
        // A segment whose handle found the frames otherwise than planned (a
        // frame elsewhere, a frame that did not decode) is decoded again too.
        const bool outOfStepThere = slot.state == SlotState::Failed && segment > 0 && !stop.stop_requested()
            && slot.failure == outOfStep();
        if (slot.state == SlotState::Failed && !outOfStepThere) {
            *failure = slot.failure;
            outcome = stop.stop_requested() ? Outcome::Stopped : Outcome::Failed;
            break;
        }
        lock.unlock();
        // A ready slot is the writer's alone until it is handed back.
        const Decoded *decoded = &slot.decoded;
        if (outOfStepThere || (segment > 0 && slot.decoded.head != previousTail)) {
            if (stats)
                ++stats->decodedAgain;
            // Decoded again by going on from the segment before: with the
            // cursor that did so, or afresh from where that segment opened.
            const qint64 checkedCount = std::min(CheckedFrames, segments[segment].frames);
            const bool goOn = exact.isOpen() && exact.nextIndex() == segments[segment].first + checkedCount;
            if (!goOn && !exact.open(segments[segment - 1], failure)) {
                outcome = Outcome::Failed;
                break;
            }
            // Going on, the checked frames were decoded already: they are previousTail.
            mpegframes::Segment rest = segments[segment];
            if (goOn) {
                rest.first += checkedCount;
                rest.frames -= checkedCount;
            }
            if (!decodeOn(exact, stream, rest, tailEnd(segments, segment), again, paused, stop, failure)) {
                outcome = stop.stop_requested() ? Outcome::Stopped : Outcome::Failed;
                break;
            }
            if (goOn) {
                // The checked frames, whole in previousTail, go first.
                std::vector<int16_t> checked;
                const size_t frameValues = size_t(stream.samplesPerFrame) * size_t(stream.channels);
                for (qint64 i = 0; i < checkedCount; ++i)
                    appendKept(stream, segments[segment].first + i, previousTail.data() + size_t(i) * frameValues,
                               checked);
                again.kept.insert(again.kept.begin(), checked.begin(), checked.end());
            }
            decoded = &again;
            previousTail = again.tail;
        } else {
            exact.close();
            previousTail = slot.decoded.tail;
        }
        while (paused.load() && !stop.stop_requested())
            paused.wait(true);
        if (stop.stop_requested()) {
            outcome = Outcome::Stopped;
            break;
        }
        const qint64 count = qint64(decoded->kept.size()) / stream.channels;
        if (count > 0 && !write(decoded->kept.data(), count, failure)) {
            outcome = Outcome::Failed;
            break;
        }
        lock.lock();
        slot.state = SlotState::Free;
        ++shared.nextToWrite;
        shared.changed.notify_all();
    }

    std::unique_lock lock(shared.mutex);
    shared.finished = true;
    shared.changed.notify_all();
    shared.changed.wait(lock, [&] { return shared.running == 0; });
    return outcome;
}

} // namespace paralleldecode
