#include "engine/decodejob.h"

#include "engine/atomicwavwriter.h"
#include "engine/mpg123decoder.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr qint64 ChunkSamples = 16 * 1024; // per channel: 64 KiB of stereo PCM

// The threads jobs run on. Each takes queued tasks until it has waited
// IdleLimit for one, then ends. Made once and never destroyed: a job still
// running when the program ends is left to the end of the process, as a job's
// own thread would be, and an idle thread holds nothing that must be let go.
class JobThreads {
public:
    static JobThreads &instance()
    {
        static JobThreads *const threads = new JobThreads;
        return *threads;
    }

    void start(std::function<void()> task)
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        // Threads that wait and have not yet taken a task each take one of the queued ones.
        if (size_t(m_waiting) >= m_tasks.size()) {
            m_wake.notify_one();
            return;
        }
        try {
            std::thread([this] { serve(); }).detach();
        } catch (...) {
            m_tasks.pop_back();
            throw;
        }
    }

private:
    static constexpr std::chrono::seconds IdleLimit {5};

    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_tasks.empty()) {
                ++m_waiting;
                const bool woken = m_wake.wait_for(lock, IdleLimit, [this] { return !m_tasks.empty(); });
                --m_waiting;
                if (!woken)
                    return;
            }
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr; // what it holds goes now, not when the next task comes
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    int m_waiting = 0;
};

} // namespace

DecodeJob::DecodeJob(Mpg123Decoder &decoder, QString target, std::unique_ptr<WavSink> sink,
                     std::function<void()> finished)
    : m_decoder(decoder),
      m_target(std::move(target)),
      m_sink(sink ? std::move(sink) : std::make_unique<AtomicWavWriter>()),
      m_finishedCallback(std::move(finished))
{
    // The promise is shared because a task must be copyable; the job may be
    // gone as soon as it is fulfilled, so it is the task's last use of the job.
    auto exited = std::make_shared<std::promise<void>>();
    m_exited = exited->get_future();
    JobThreads::instance().start([this, exited] {
        run(m_stop.get_token());
        exited->set_value();
    });
}

DecodeJob::~DecodeJob()
{
    m_stop.request_stop();
    setPaused(false);
    m_exited.wait();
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
