#include "engine/decodejob.h"

#include "engine/atomicwavwriter.h"
#include "engine/mpg123decoder.h"

#include <chrono>
#include <thread>

namespace {
constexpr qint64 ChunkSamples = 16 * 1024; // per channel: 64 KiB of stereo PCM
}

// The threads jobs run on. Each takes waiting jobs until it has waited
// IdleLimit for one, then ends. Made once and never destroyed: a job still
// running when the program ends is left to the end of the process, as a job's
// own thread would be, and an idle thread holds nothing that must be let go.
// (So the audio module, where this code lives, is never unloaded.)
//
// Handing a job over allocates nothing (the queue runs through the jobs
// themselves), and a job has let go of all it took once its destructor
// returns: a caller that counts its allocations sees them balance.
class DecodeJobThreads {
public:
    static DecodeJobThreads &instance()
    {
        static DecodeJobThreads *const threads = new DecodeJobThreads;
        return *threads;
    }

    void start(DecodeJob *job)
    {
        std::lock_guard lock(m_mutex);
        if (m_last)
            m_last->m_nextQueued = job;
        else
            m_first = job;
        m_last = job;
        ++m_queued;
        // Threads that wait and have not yet taken a job each take one of the queued ones.
        if (m_waiting >= m_queued) {
            m_wake.notify_one();
            return;
        }
        try {
            std::thread([this] { serve(); }).detach();
        } catch (...) {
            remove(job); // the caller's job fails to start; others queued stay
            throw;
        }
    }

private:
    static constexpr std::chrono::seconds IdleLimit {5};

    DecodeJob *take()
    {
        DecodeJob *job = m_first;
        m_first = job->m_nextQueued;
        if (!m_first)
            m_last = nullptr;
        job->m_nextQueued = nullptr;
        --m_queued;
        return job;
    }

    void remove(DecodeJob *job)
    {
        DecodeJob *before = nullptr;
        for (DecodeJob *at = m_first; at; before = at, at = at->m_nextQueued) {
            if (at != job)
                continue;
            (before ? before->m_nextQueued : m_first) = at->m_nextQueued;
            if (m_last == at)
                m_last = before;
            at->m_nextQueued = nullptr;
            --m_queued;
            return;
        }
    }

    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_first) {
                ++m_waiting;
                const bool woken = m_wake.wait_for(lock, IdleLimit, [this] { return m_first != nullptr; });
                --m_waiting;
                if (!woken)
                    return;
            }
            DecodeJob *job = take();
            lock.unlock();
            job->runHere(); // the job may be gone once this returns
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    DecodeJob *m_first = nullptr;
    DecodeJob *m_last = nullptr;
    int m_queued = 0;
    int m_waiting = 0;
};

DecodeJob::DecodeJob(Mpg123Decoder &decoder, QString target, std::unique_ptr<WavSink> sink,
                     std::function<void()> finished)
    : m_decoder(decoder),
      m_target(std::move(target)),
      m_sink(sink ? std::move(sink) : std::make_unique<AtomicWavWriter>()),
      m_finishedCallback(std::move(finished))
{
    DecodeJobThreads::instance().start(this);
}

DecodeJob::~DecodeJob()
{
    m_stop.request_stop();
    setPaused(false);
    std::unique_lock lock(m_exitMutex);
    m_exitChanged.wait(lock, [this] { return m_exited; });
}

void DecodeJob::runHere()
{
    run(m_stop.get_token());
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

void DecodeJob::run(std::stop_token stop)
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
    // Not zeroed: every sample handed on is first written by the decoder.
    const auto buffer = std::make_unique_for_overwrite<int16_t[]>(size_t(ChunkSamples) * size_t(m_decoder.channels()));
    qint64 done = 0;
    for (;;) {
        while (m_paused.load() && !stop.stop_requested())
            m_paused.wait(true);
        if (stop.stop_requested())
            return; // the sink goes with the job, and a writer with its temporary file
        Mpg123Decoder::ReadStatus status;
        const qint64 got = m_decoder.read(buffer.get(), ChunkSamples, &status);
        if (got > 0 && !m_sink->write(buffer.get(), got, &reason)) {
            finish(false, reason);
            return;
        }
        done += got;
        m_samplesDone.store(done, std::memory_order_relaxed);
        if (status == Mpg123Decoder::ReadStatus::End)
            break;
        if (status == Mpg123Decoder::ReadStatus::Failed) {
            // Part of a file is not the file: nothing is kept.
            finish(false, m_decoder.failure());
            return;
        }
    }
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
