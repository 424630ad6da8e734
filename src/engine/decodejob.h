#pragma once

#include <QString>

#include <atomic>
#include <thread>

class Mpg123Decoder;

// Decodes a whole MP3 file into a WAV file on a thread of its own, as fast as
// the machine allows, through an AtomicWavWriter: the target appears only when
// complete. Destroying the job before it finishes abandons it and removes the
// temporary file; that takes at most one decoded chunk (a few milliseconds).
//
// The owner must leave the decoder alone until the job has finished or gone.
class DecodeJob {
public:
    DecodeJob(Mpg123Decoder &decoder, QString target);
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
    void run(std::stop_token stop);
    void finish(bool succeeded, const QString &failure);

    Mpg123Decoder &m_decoder;
    const QString m_target;
    std::atomic<qint64> m_samplesDone {0};
    std::atomic<bool> m_paused {false};
    std::atomic<bool> m_finished {false};
    bool m_succeeded = false;
    QString m_failure;
    std::jthread m_thread; // last: it starts once everything above exists
};
