#include "core/conversionjob.h"

#include <QObject>

ConversionJob::ConversionJob(Finished finished) : m_finishedCallback(std::move(finished))
{
}

ConversionJob::~ConversionJob()
{
    // A concrete job has waited already (its members are gone by now); this
    // only keeps a job that was never launched, or one that forgot, from
    // going while its thread runs.
    stopAndWait();
}

ConversionJob::Finished ConversionJob::postTo(QObject *owner, std::function<void(const JobResult &)> handler)
{
    return [owner, handler = std::move(handler)](const JobResult &result) {
        QMetaObject::invokeMethod(
            owner, [handler, result] { handler(result); }, Qt::QueuedConnection);
    };
}

void ConversionJob::launch()
{
    {
        std::lock_guard lock(m_mutex);
        m_running = true;
    }
    try {
        WorkPool::shared().start(*this);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_running = false;
        throw;
    }
}

void ConversionJob::cancel()
{
    m_stop.request_stop();
    setPaused(false); // a paused job sees the stop once woken
}

void ConversionJob::setPaused(bool paused)
{
    m_paused.store(paused);
    m_paused.notify_all();
}

void ConversionJob::stopAndWait()
{
    std::unique_lock lock(m_mutex);
    // From here on the owner hears nothing more: it is taking the job away.
    m_finishedCallback = nullptr;
    lock.unlock();
    cancel();
    lock.lock();
    m_runningChanged.wait(lock, [this] { return !m_running; });
}

void ConversionJob::run(std::stop_token poolStop)
{
    {
        // The pool going away (the program's end) stops the job as its owner would.
        const std::stop_callback forward(poolStop, [this] { m_stop.request_stop(); });
        work(m_stop.get_token());
    }
    if (!isFinished()) {
        JobResult result;
        result.outcome = m_stop.stop_requested() ? JobResult::Outcome::Cancelled : JobResult::Outcome::Failed;
        result.message = m_stop.stop_requested() ? QStringLiteral("The conversion was cancelled.")
                                                 : QStringLiteral("The conversion ended without a result.");
        publish(std::move(result));
    }
    // Told under the lock: the destructor cannot go on, and take the job
    // away, before this thread has let go of it.
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_runningChanged.notify_all();
}

void ConversionJob::succeed(const QString &written)
{
    JobResult result;
    result.outcome = JobResult::Outcome::Succeeded;
    result.written = written;
    publish(std::move(result));
}

void ConversionJob::fail(const QString &message, bool keptExisting)
{
    JobResult result;
    result.outcome = keptExisting ? JobResult::Outcome::KeptExisting : JobResult::Outcome::Failed;
    result.message = message;
    publish(std::move(result));
}

void ConversionJob::publish(JobResult result)
{
    if (isFinished())
        return; // the first result stands
    if (!result.succeeded())
        discardOutput();
    m_result = std::move(result);
    m_finished.store(true, std::memory_order_release);
    std::lock_guard lock(m_mutex);
    if (m_finishedCallback)
        m_finishedCallback(m_result);
}
