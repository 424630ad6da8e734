#include "engine/decodejob.h"

#include "engine/atomicwavwriter.h"
#include "engine/mpg123decoder.h"
#include "engine/paralleldecode.h"

namespace {
constexpr qint64 ChunkSamples = 16 * 1024; // per channel: 64 KiB of stereo PCM
}

DecodeJob::DecodeJob(Mpg123Decoder &decoder, QString target, std::unique_ptr<WavSink> sink,
                     std::function<void()> finished, Options options)
    : m_decoder(decoder),
      m_target(std::move(target)),
      m_sink(sink ? std::move(sink) : std::make_unique<AtomicWavWriter>()),
      m_finishedCallback(std::move(finished)),
      m_options(options)
{
    WorkPool::shared().start(*this);
}

DecodeJob::~DecodeJob()
{
    m_stop.request_stop();
    setPaused(false);
    std::unique_lock lock(m_exitMutex);
    m_exitChanged.wait(lock, [this] { return m_exited; });
}

void DecodeJob::run(std::stop_token poolStop)
{
    {
        // The pool going away stops the job as its owner would.
        const std::stop_callback forward(poolStop, [this] { m_stop.request_stop(); });
        decode(m_stop.get_token());
    }
    // Told under the lock: the destructor cannot go on, and take the job
    // away, before this thread has let go of it.
    std::lock_guard lock(m_exitMutex);
    m_exited = true;
    m_exitChanged.notify_all();
}

void DecodeJob::setPaused(bool paused)
{
    m_paused.store(paused);
    m_paused.notify_all();
}

void DecodeJob::finish(bool succeeded, const QString &failure)
{
    m_succeeded = succeeded;
    m_failure = failure;
    if (!succeeded)
        m_sink.reset(); // an uncommitted writer removes its temporary file
    m_finished.store(true, std::memory_order_release);
    if (m_finishedCallback)
        m_finishedCallback();
}

void DecodeJob::decode(std::stop_token stop)
{
    QString reason;
    if (!m_decoder.seekToSample(0)) {
        finish(false, m_decoder.failure());
        return;
    }
    if (!m_sink->open(m_target, m_decoder.sampleRate(), m_decoder.channels(), m_decoder.sampleCount(), &reason)) {
        finish(false, reason);
        return;
    }
    // While this job decodes, the other jobs' shares of the cores take it into account.
    const WorkPool::JobSlot slot(WorkPool::shared());
    const int threads = m_options.threads > 0 ? m_options.threads : WorkPool::shared().shareOfCores();
    const qint64 segmentFrames = m_options.segmentFrames > 0 ? m_options.segmentFrames : DefaultSegmentFrames;
    bool written = false;
    if (threads > 1 && m_decoder.frameCount() > segmentFrames && m_decoder.layout().regular) {
        const Mpg123Decoder::Layout layout = m_decoder.layout();
        const mpegframes::Plan plan = mpegframes::planSegments(layout.fd,
                                                               {layout.streamStart, layout.fileSize,
                                                                m_decoder.frameCount(), m_decoder.sampleRate(),
                                                                m_decoder.channels(), m_decoder.samplesPerFrame()},
                                                               segmentFrames);
        // With no plan (the frames are not regular), the one pass reads the file.
        if (plan.segments.size() >= 2) {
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
    const qint64 done = m_samplesDone.load(std::memory_order_relaxed);
    if (done != m_decoder.sampleCount()) {
        finish(false, QStringLiteral("its audio ended after %1 of %2 samples").arg(done).arg(m_decoder.sampleCount()));
        return;
    }
    if (!m_sink->commit(&reason)) {
        finish(false, reason);
        return;
    }
    finish(true, {});
}

bool DecodeJob::decodeInOnePass(std::stop_token stop)
{
    QString reason;
    // Not zeroed: every sample handed on is first written by the decoder.
    const auto buffer = std::make_unique_for_overwrite<int16_t[]>(size_t(ChunkSamples) * size_t(m_decoder.channels()));
    qint64 done = 0;
    for (;;) {
        while (m_paused.load() && !stop.stop_requested())
            m_paused.wait(true);
        if (stop.stop_requested())
            return false; // the sink goes with the job, and a writer with its temporary file
        Mpg123Decoder::ReadStatus status;
        const qint64 got = m_decoder.read(buffer.get(), ChunkSamples, &status);
        if (got > 0 && !m_sink->write(buffer.get(), got, &reason)) {
            finish(false, reason);
            return false;
        }
        done += got;
        m_samplesDone.store(done, std::memory_order_relaxed);
        if (status == Mpg123Decoder::ReadStatus::End)
            return true;
        if (status == Mpg123Decoder::ReadStatus::Failed) {
            // Part of a file is not the file: nothing is kept.
            finish(false, m_decoder.failure());
            return false;
        }
    }
}

bool DecodeJob::decodeInParallel(const mpegframes::Plan &plan, int threads, std::stop_token stop)
{
    qint64 done = 0;
    const auto write = [&](const int16_t *samples, qint64 count, QString *reason) {
        if (!m_sink->write(samples, count, reason))
            return false;
        done += count;
        m_samplesDone.store(done, std::memory_order_relaxed);
        return true;
    };
    QString failure;
    switch (paralleldecode::run(m_decoder, plan, threads, WorkPool::shared(), write, m_paused, stop, &failure)) {
    case paralleldecode::Outcome::Done:
        return true;
    case paralleldecode::Outcome::Failed:
        finish(false, failure);
        return false;
    case paralleldecode::Outcome::Stopped:
        return false;
    }
    return false;
}
