#include "engine/decodejob.h"

#include "engine/atomicwavwriter.h"
#include "engine/mpg123decoder.h"

#include <vector>

namespace {
constexpr qint64 ChunkSamples = 16 * 1024; // per channel: 64 KiB of stereo PCM
}

DecodeJob::DecodeJob(Mpg123Decoder &decoder, QString target, std::unique_ptr<WavSink> sink,
                     std::function<void()> finished)
    : m_decoder(decoder),
      m_target(std::move(target)),
      m_sink(sink ? std::move(sink) : std::make_unique<AtomicWavWriter>()),
      m_finishedCallback(std::move(finished)),
      m_thread([this](std::stop_token stop) { run(stop); })
{
}

DecodeJob::~DecodeJob()
{
    m_thread.request_stop();
    setPaused(false);
    m_thread.join();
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
    std::vector<int16_t> buffer(size_t(ChunkSamples) * size_t(m_decoder.channels()));
    qint64 done = 0;
    for (;;) {
        while (m_paused.load() && !stop.stop_requested())
            m_paused.wait(true);
        if (stop.stop_requested())
            return; // the sink goes with the job, and a writer with its temporary file
        Mpg123Decoder::ReadStatus status;
        const qint64 got = m_decoder.read(buffer.data(), ChunkSamples, &status);
        if (got > 0 && !m_sink->write(buffer.data(), got, &reason)) {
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
