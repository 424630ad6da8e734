#include "engine/decodejob.h"

#include "engine/atomicwavwriter.h"
#include "engine/mpg123decoder.h"

#include <vector>

namespace {
constexpr qint64 ChunkSamples = 32 * 1024; // per channel: 128 KiB of stereo PCM
}

DecodeJob::DecodeJob(Mpg123Decoder &decoder, QString target, std::function<void()> finished)
    : m_decoder(decoder), m_target(std::move(target)), m_onFinished(std::move(finished)), m_thread([this](std::stop_token stop) { run(stop); })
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
    m_finished.store(true, std::memory_order_release);
    if (m_onFinished)
        m_onFinished();
}

void DecodeJob::run(std::stop_token stop)
{
    AtomicWavWriter writer;
    QString reason;
    if (!m_decoder.seekToSample(0)) {
        finish(false, QStringLiteral("it cannot be read from the start"));
        return;
    }
    if (!writer.open(m_target, m_decoder.sampleRate(), m_decoder.channels(), &reason)) {
        finish(false, reason);
        return;
    }
    std::vector<int16_t> buffer(size_t(ChunkSamples) * size_t(m_decoder.channels()));
    qint64 done = 0;
    for (;;) {
        while (m_paused.load() && !stop.stop_requested())
            m_paused.wait(true);
        if (stop.stop_requested())
            return; // the writer removes its temporary file
        Mpg123Decoder::ReadStatus status;
        const qint64 got = m_decoder.read(buffer.data(), ChunkSamples, &status);
        if (got > 0 && !writer.write(buffer.data(), got, &reason)) {
            finish(false, reason);
            return;
        }
        done += got;
        m_samplesDone.store(done, std::memory_order_relaxed);
        if (status == Mpg123Decoder::ReadStatus::End)
            break;
        if (status == Mpg123Decoder::ReadStatus::Failed) {
            // What could be decoded is kept; nothing at all is a failure.
            if (done == 0) {
                finish(false, QStringLiteral("its audio cannot be decoded"));
                return;
            }
            break;
        }
    }
    if (!writer.commit(&reason)) {
        finish(false, reason);
        return;
    }
    finish(true, {});
}
