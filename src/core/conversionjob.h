#pragma once

#include "core/workpool.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

class QObject;

// How a conversion ended: the one value every conversion hands back, whether
// it ran as a DecodeJob or an EncodeJob on the shared pool or as one item of
// the companion's batch.
struct JobResult {
    enum class Outcome {
        Succeeded,
        Failed,       // `message` says why; nothing was left behind
        Cancelled,    // stopped by its owner (or the program's end); nothing was left behind
        KeptExisting, // a file that appeared at the output's name was kept (--no-clobber)
    };
    Outcome outcome = Outcome::Failed;
    // Why it did not succeed: one sentence naming the file. (A job's own
    // sentence may name the temporary file; its owner rewords it if need be.)
    QString message;
    // Once succeeded: the file made, or empty when the output was not a file
    // of its own (a pipe, memory).
    QString written;
    // What the companion prints of it: its one-line summary, set by the
    // companion for a conversion that succeeded or kept an existing file.
    QJsonObject summary;

    bool succeeded() const { return outcome == Outcome::Succeeded; }
};

// A conversion run on a thread of the shared WorkPool (DecodeJob, EncodeJob).
//
// Its progress is read when the owner likes (done of total, in the job's own
// unit), from atomics the job's threads keep. It ends in one JobResult,
// published once on the job's thread: result() answers it from then on, and
// the `finished` callback given at the start gets it there (it must only hand
// the news on: postTo() makes one that calls a function on the owner's
// thread). A job that does not succeed leaves nothing behind: discardOutput()
// has run before the result is published.
//
// setPaused() holds the job where it is and lets it go on (the player's Pause
// while it decodes); a job that does not look at the pause just runs on.
// cancel() asks the job to stop, paused or not, and returns at once; the job
// then ends as Cancelled (unless it had already ended). Destroying a job
// cancels it and waits for its thread to let go of it, a few milliseconds at
// most; the callback is never called once the destruction has begun. Each
// concrete job calls stopAndWait() first thing in its destructor, while its
// members are still whole: the base's destructor comes too late for that.
class ConversionJob : private WorkPool::Task {
public:
    using Finished = std::function<void(const JobResult &)>;

    struct Progress {
        qint64 done = 0;
        qint64 total = 0;
    };

    ConversionJob(const ConversionJob &) = delete;
    ConversionJob &operator=(const ConversionJob &) = delete;

    void cancel();
    void setPaused(bool paused);
    // Any thread, at any time.
    virtual Progress progress() const = 0;
    // Whether the result is published; result() is valid from then on.
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    const JobResult &result() const { return m_result; }

    // A callback that calls `handler` with the result on `owner`'s thread, from
    // its event loop. `owner` outlives the job (it owns it); a call still
    // queued when `owner` goes is dropped with it.
    static Finished postTo(QObject *owner, std::function<void(const JobResult &)> handler);

protected:
    explicit ConversionJob(Finished finished);
    ~ConversionJob();

    // Starts work() on the shared pool: called by a concrete job once all it
    // works with exists. Throws std::system_error when no thread can be
    // started; the job then never runs, and no result comes.
    void launch();
    // Cancels the job and waits until its thread has let go of it.
    void stopAndWait();

    // The conversion, on the pool's thread. It ends by publishing a result
    // (succeed() or fail()), or returns once `stop` is requested without one.
    virtual void work(std::stop_token stop) = 0;
    // Removes what the job had begun to write; called on the job's thread when
    // it ends in any way but success, before its result is published.
    virtual void discardOutput() = 0;

    // True while paused: work() waits on it (std::atomic::wait) between steps.
    std::atomic<bool> &paused() { return m_paused; }

    void succeed(const QString &written);
    // Failed, or KeptExisting when `keptExisting`.
    void fail(const QString &message, bool keptExisting = false);

private:
    void run(std::stop_token poolStop) final;
    void publish(JobResult result);

    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_paused{false};
    JobResult m_result;
    std::stop_source m_stop;
    std::mutex m_mutex; // guards the callback and m_running
    std::condition_variable m_runningChanged;
    Finished m_finishedCallback;
    bool m_running = false; // launched, and run() has not yet let go of the job
};
