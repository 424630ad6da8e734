#pragma once

#include "core/conversionjob.h"
#include "core/workpool.h"
#include "engine/mpegframes.h"

#include <QString>

#include <atomic>
#include <memory>
#include <stop_token>

class Mpg123Decoder;
class WavSink;

// How a DecodeJob decodes (see below).
struct DecodeJobOptions {
    // Threads that decode segments at once: 0 for the job's share of the
    // machine's cores (WorkPool::shareOfCores()), 1 for a single pass.
    int threads = 0;
    // Frames in a segment; 0 for DecodeJob::DefaultSegmentFrames.
    qint64 segmentFrames = 0;
};

// Decodes a whole MP3 file, as fast as the machine allows, into a WavSink: by
// default an AtomicWavWriter, so that the target appears only when complete.
// Cancelling or destroying the job before it finishes abandons it and removes
// the temporary file; that takes at most one decoded chunk or frame (a few
// milliseconds).
//
// The job is a ConversionJob (core/conversionjob.h): it runs on a thread of
// the shared WorkPool, so a job never waits for another one; its progress is
// samples per channel written of the decoder's sampleCount(), and it ends in
// one JobResult (`written` is the target).
//
// An MPEG file long enough to give two segments is split at frame boundaries
// and its segments decoded on several pool threads at once (paralleldecode.h);
// the file written is byte for byte the one a single pass writes. Damage is
// split around (mpegframes::planSegments); a format that changes part-way, a
// gapless header that counts other frames than the file has, and short files
// take the single pass.
//
// The job succeeds only when it has written every one of the decoder's
// sampleCount() samples: a stream that cannot be read to its end (a file cut
// short while it is read) fails and leaves no output.
//
// The owner must leave the decoder alone until the job has finished or gone.

class DecodeJob final : public ConversionJob {
public:
    using Options = DecodeJobOptions;
    // About 27 s at 44.1 kHz: a segment's pre-roll and the frames checked
    // where it meets the next (some 16 and 32) cost under 5 %, and each
    // segment in flight holds at most 4.5 MiB.
    static constexpr qint64 DefaultSegmentFrames = 1024;

    // `finished` (optional) is called on the job's thread once the result is
    // known; it must only hand the news on (see ConversionJob::postTo()).
    DecodeJob(Mpg123Decoder &decoder, QString target, std::unique_ptr<WavSink> sink = {}, Finished finished = {},
              Options options = {});
    ~DecodeJob();

    DecodeJob(const DecodeJob &) = delete;
    DecodeJob &operator=(const DecodeJob &) = delete;

    // Samples per channel written, of the decoder's sampleCount().
    Progress progress() const override;
    // Segments the file was split into to decode on several threads; 0 for a
    // single pass. Set once the job has looked at the file's frames.
    int segmentCount() const { return m_segments.load(std::memory_order_relaxed); }

private:
    void work(std::stop_token stop) override;
    void discardOutput() override;
    // Whether the samples were all written; false after fail() or on a stop.
    bool decodeInOnePass(std::stop_token stop);
    bool decodeInParallel(const mpegframes::Plan &plan, int threads, std::stop_token stop);

    Mpg123Decoder &m_decoder;
    const QString m_target;
    std::unique_ptr<WavSink> m_sink;
    const Options m_options;
    std::atomic<qint64> m_samplesDone{0};
    std::atomic<int> m_segments{0};
};
