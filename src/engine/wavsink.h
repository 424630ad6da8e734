#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Where a decode job puts its samples: a WAV file on disk (AtomicWavWriter), or
// memory (MemoryWavSink) where the samples need not reach a disk. Each member
// answers false on failure with a plain-language reason; nothing is kept of a
// sink that is destroyed before commit() succeeded.
class WavSink {
public:
    virtual ~WavSink() = default;
    // `frames`: how many samples per channel will come, so that the container
    // can be chosen before the first is written.
    virtual bool open(const QString &target, int rate, int channels, qint64 frames, QString *reason) = 0;
    // `count` samples per channel, interleaved.
    virtual bool write(const int16_t *samples, qint64 count, QString *reason) = 0;
    virtual bool commit(QString *reason) = 0;
    // Once commit() failed: whether because a file that appeared at the
    // target's name was kept (a writer told to keep existing files).
    virtual bool keptExisting() const { return false; }
};

// What a MemoryWavSink received; it outlives the sink, which goes with its job.
// With keepSamples false only the count is kept (a fuzzer needs no more).
struct MemoryWav {
    bool keepSamples = true;
    int rate = 0;
    int channels = 0;
    qint64 frames = 0; // samples per channel received
    std::vector<int16_t> samples;
    bool committed = false;
    qint64 promised = 0; // samples per channel open() was told would come
};

// Keeps the decoded samples in memory, in `into`; the target path is not touched.
class MemoryWavSink final : public WavSink {
public:
    explicit MemoryWavSink(std::shared_ptr<MemoryWav> into) : m_wav(std::move(into)) {}

    bool open(const QString &, int rate, int channels, qint64 frames, QString *) override
    {
        *m_wav = MemoryWav{m_wav->keepSamples, rate, channels, 0, {}, false, frames};
        return true;
    }
    bool write(const int16_t *samples, qint64 count, QString *) override
    {
        m_wav->frames += count;
        if (m_wav->keepSamples)
            m_wav->samples.insert(m_wav->samples.end(), samples, samples + count * m_wav->channels);
        return true;
    }
    bool commit(QString *) override
    {
        m_wav->committed = true;
        return true;
    }

private:
    std::shared_ptr<MemoryWav> m_wav;
};
