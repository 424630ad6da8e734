#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class Mpg123Decoder;
class WavSink;

// Decodes a whole MP3 file on a thread of its own, as fast as the machine
// allows, into a WavSink: by default an AtomicWavWriter, so that the target
// appears only when complete. Destroying the job before it finishes abandons it
// and removes the temporary file; that takes at most one decoded chunk (a few
// milliseconds).
//
// The thread is one that an earlier job left, when there is one free: a thread
// whose job is done waits a few seconds for the next before it ends, so that
// decoding file after file does not start a thread for each. A job never waits
// for another one; with no thread free, one more is started.
//
// The job succeeds only when it has written every one of the decoder's
// sampleCount() samples: a stream that cannot be read to its end (a file cut
// short while it is read) fails and leaves no output.
//
// The owner must leave the decoder alone until the job has finished or gone.
class DecodeJob {
public:
    // `finished` (optional) is called on the job's thread once the result is
    // known; it must only hand the news on (post an event, say).
    DecodeJob(Mpg123Decoder &decoder, QString target, std::unique_ptr<WavSink> sink = {},
              std::function<void()> finished = {});
    ~DecodeJob();

    DecodeJob(const DecodeJob &) = delete;
    DecodeJob &operator=(const DecodeJob &) = delete;

    void setPaused(bool paused);

    // Samples per channel decoded and written so far.
    qint64 samplesDone() const { return m_samplesDone.load(std::memory_order_relaxed); }
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    // Once finished: whether the target was written, and if not, why not.
    bool succeeded() const { return m_succeeded; }
    QString failure() const { return m_failure; }

private:
    friend class DecodeJobThreads; // where jobs wait for a thread, in decodejob.cpp

    void runHere();
    void run(std::stop_token stop);
    void finish(bool succeeded, const QString &failure);

    Mpg123Decoder &m_decoder;
    const QString m_target;
    std::unique_ptr<WavSink> m_sink;
    std::function<void()> m_finishedCallback;
    std::atomic<qint64> m_samplesDone {0};
    std::atomic<bool> m_paused {false};
    std::atomic<bool> m_finished {false};
    bool m_succeeded = false;
    QString m_failure;
    std::stop_source m_stop;
    DecodeJob *m_nextQueued = nullptr; // while waiting for a thread
    std::mutex m_exitMutex;
    std::condition_variable m_exitChanged;
    bool m_exited = false; // run() has returned
};
