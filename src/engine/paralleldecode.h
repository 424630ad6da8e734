#pragma once

#include "engine/mpegframes.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>

class Mpg123Decoder;
class WorkPool;

// Decodes a stream split into segments (mpegframes::planSegments) on several
// threads at once, each segment through a libmpg123 handle of its own that
// decodes the segment's primer and pre-roll frames first and drops their
// samples. The samples come out in order, trimmed as one pass trims them (the
// decoder's Layout), so that they are the very samples one pass through the
// decoder gives.
//
// At most two segments more than there are threads are held at a time, each
// at most one segment's samples: memory does not grow with the length of the
// stream.
namespace paralleldecode {

enum class Outcome { Done, Failed, Stopped };

// How the segments went.
struct Stats {
    // Segments whose first frames differed from those the segment before
    // gives when decoding goes on, or whose handle did not find the frames
    // where one pass does, and which were decoded again from the segment before.
    int decodedAgain = 0;
};

// The samples of every segment of `plan`, in order, through `write` (called
// on the caller's thread; it answers false, with a reason, to give up).
// `threads` pool threads decode; each waits while `paused` holds, and all stop
// within a frame once `stop` is requested. On Failed `failure` says why;
// `stats`, when given, counts what happened. Every thread has let go of the
// decoder and the plan when this returns.
Outcome run(const Mpg123Decoder &decoder, const mpegframes::Plan &plan, int threads, WorkPool &pool,
            const std::function<bool(const int16_t *samples, qint64 count, QString *reason)> &write,
            const std::atomic<bool> &paused, std::stop_token stop, QString *failure, Stats *stats = nullptr);

} // namespace paralleldecode
