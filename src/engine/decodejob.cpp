/*
 * Runs a whole decode on a pool thread. work() rewinds the decoder and opens the sink with the
 * decoder's rate, channels and sample count. It then decodes either in one pass of fixed chunks
 * or, for a long file with regular frames, in planned segments on several threads. Both paths
 * write to the sink and publish a running sample count that progress() reads from other threads.
 * The sink is committed only when exactly sampleCount() samples were written; any other ending
 * leaves it uncommitted.
 */
#include "engine/decodejob.h"

#include "engine/atomicwavwriter.h"
#include "engine/mpg123decoder.h"
#include "engine/paralleldecode.h"

namespace {
constexpr qint64 ChunkSamples = 16 * 1024; // per channel: 64 KiB of stereo PCM
}

DecodeJob::DecodeJob(Mpg123Decoder &decoder, QString target, std::unique_ptr<WavSink> sink, Finished finished,
                     Options options)
    : ConversionJob(std::move(finished)),
      m_decoder(decoder),
      m_target(std::move(target)),
      m_sink(sink ? std::move(sink) : std::make_unique<AtomicWavWriter>()),
      m_options(options)
{
    // Started in the body, after every member is set, since work() may begin at once.
    launch();
}

ConversionJob::Progress DecodeJob::progress() const
{
    return {m_samplesDone.load(std::memory_order_relaxed), m_decoder.sampleCount()};
}

DecodeJob::~DecodeJob()
{
    // Waits for work() to end before the sink and the decoder reference go away.
    stopAndWait();
}

void DecodeJob::discardOutput()
{
    m_sink.reset(); // an uncommitted writer removes its temporary file
}

void DecodeJob::work(std::stop_token stop)
{
    QString reason;
    // Decoding starts at the first sample, whatever the decoder read before.
    if (!m_decoder.seekToSample(0)) {
        fail(m_decoder.failure());
        return;
    }
    // The sample count is the promised length: it decides RF64 for a file and fills a pipe's
    // header sizes.
    if (!m_sink->open(m_target, m_decoder.sampleRate(), m_decoder.channels(), m_decoder.sampleCount(), &reason)) {
        fail(reason);
        return;
    }
    // While this job decodes, the other jobs' shares of the cores take it into account.
    const WorkPool::JobSlot slot(WorkPool::shared());
    const int threads = m_options.threads > 0 ? m_options.threads : WorkPool::shared().shareOfCores();
    const qint64 segmentFrames = m_options.segmentFrames > 0 ? m_options.segmentFrames : DefaultSegmentFrames;
    bool written = false;
    // Example: with the default 1024 frames a segment and 1152 samples a frame, a file must run
    // past about 27 s at 44.1 kHz to be split.
    if (threads > 1 && m_decoder.frameCount() > segmentFrames && m_decoder.layout().regular) {
        const Mpg123Decoder::Layout layout = m_decoder.layout();
        const mpegframes::Plan plan = mpegframes::planSegments(layout.fd,
                                                               {layout.streamStart, layout.fileSize,
                                                                m_decoder.frameCount(), m_decoder.sampleRate(),
                                                                m_decoder.channels(), m_decoder.samplesPerFrame()},
                                                               segmentFrames);
        // With no plan (the frames are not regular), the one pass reads the file.
        if (plan.segments.size() >= 2) {
            // Set only here, so segmentCount() stays 0 for a single pass.
            m_segments.store(int(plan.segments.size()), std::memory_order_relaxed);
            written = decodeInParallel(plan, threads, stop);
        } else {
            written = decodeInOnePass(stop);
        }
    } else {
        written = decodeInOnePass(stop);
    }
    if (!written)
        return;
    // A decoder that reports its end early still fails here, and nothing is committed.
    if (const qint64 done = m_samplesDone.load(std::memory_order_relaxed); done != m_decoder.sampleCount()) {
        fail(QStringLiteral("its audio ended after %1 of %2 samples").arg(done).arg(m_decoder.sampleCount()));
        return;
    }
    if (!m_sink->commit(&reason)) {
        // keptExisting() tells whether the failure came from a file kept at the target.
        fail(reason, m_sink->keptExisting());
        return;
    }
    succeed(m_target);
}

bool DecodeJob::decodeInOnePass(std::stop_token stop)
{
    QString reason;
    // Not zeroed: every sample handed on is first written by the decoder.
    const auto buffer = std::make_unique_for_overwrite<int16_t[]>(size_t(ChunkSamples) * size_t(m_decoder.channels()));
    qint64 done = 0;
    for (;;) {
        // Holds between chunks while paused, checking again after each wake.
        while (paused().load() && !stop.stop_requested())
            paused().wait(true);
        if (stop.stop_requested())
            return false; // the sink goes with the job, and a writer with its temporary file
        Mpg123Decoder::ReadStatus status;
        const qint64 got = m_decoder.read(buffer.get(), ChunkSamples, &status);
        // A chunk is written before its status is checked, so samples read along with End still
        // reach the sink.
        if (got > 0 && !m_sink->write(buffer.get(), got, &reason)) {
            fail(reason);
            return false;
        }
        done += got;
        // Relaxed: the count is only read for progress.
        m_samplesDone.store(done, std::memory_order_relaxed);
        if (status == Mpg123Decoder::ReadStatus::End)
            return true;
        if (status == Mpg123Decoder::ReadStatus::Failed) {
            // Part of a file is not the file: nothing is kept.
            fail(m_decoder.failure());
            return false;
        }
    }
}

bool DecodeJob::decodeInParallel(const mpegframes::Plan &plan, int threads, std::stop_token stop)
{
    qint64 done = 0;
    // Called by paralleldecode::run for each block it hands on; it keeps the same running count as
    // the single pass.
    const auto write = [&](const int16_t *samples, qint64 count, QString *reason) {
        if (!m_sink->write(samples, count, reason))
            return false;
        done += count;
        m_samplesDone.store(done, std::memory_order_relaxed);
        return true;
    };
    QString failure;
    switch (paralleldecode::run(m_decoder, plan, threads, WorkPool::shared(), write, paused(), stop, &failure)) {
    case paralleldecode::Outcome::Done:
        return true;
    case paralleldecode::Outcome::Failed:
        fail(failure);
        return false;
    case paralleldecode::Outcome::Stopped:
        // A stop ends the job without fail(), leaving the sink uncommitted.
        return false;
    }
    // Any value outside the three outcomes counts as not written.
    return false;
}
