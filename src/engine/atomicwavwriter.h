#pragma once

#include "engine/wavsink.h"
#include "fileio/atomicfile.h"

#include <QString>

#include <cstdint>
#include <memory>

struct sf_private_tag;

// Writes a 16-bit PCM WAV file atomically: the samples go to a temporary file
// in the target's folder, which replaces the target only when commit()
// succeeds. Until then, and after any failure, an existing target is left as it
// was; abandoning (or destroying an uncommitted writer) removes the temporary
// file. A named pipe or a character device is written in place (see AtomicFile),
// and so is a stream handed to the constructor (the target then only names the
// output in messages).
//
// Into a pipe or a stream, which cannot be gone back over, the header goes out
// with the first samples and states the length open() was promised; with no
// length promised, or one that does not fit a RIFF header, its RIFF and data
// sizes are 0xFFFFFFFF ("unknown", as streaming programs write them). A stream
// that ends short of its promise is the caller's failure to report.
//
// A file whose size would pass what the 32-bit sizes of a RIFF header can
// state (4 GiB) is written as RF64, the 64-bit form of WAV, so that its header
// tells its true length.
class AtomicWavWriter final : public WavSink {
public:
    // Whether `frames` samples per channel of 16-bit PCM need RF64.
    static bool needsRf64(qint64 frames, int channels);

    // `existing`: what commit() does with a file that is at the target by then.
    explicit AtomicWavWriter(AtomicFile::Existing existing = AtomicFile::Existing::Replace);
    // Writes into `stream` as the samples come.
    explicit AtomicWavWriter(AtomicFile::Stream stream);
    ~AtomicWavWriter();

    AtomicWavWriter(const AtomicWavWriter &) = delete;
    AtomicWavWriter &operator=(const AtomicWavWriter &) = delete;

    // Each member answers false on failure with a plain-language reason.
    bool open(const QString &target, int rate, int channels, qint64 frames, QString *reason) override;
    bool write(const int16_t *samples, qint64 count, QString *reason) override;
    bool commit(QString *reason) override;
    void abandon();
    // Whether the last commit() failed because AtomicFile::Existing::Keep kept a file at the target.
    bool keptExisting() const override { return m_output.keptExisting(); }

private:
    struct PipeStream;

    QString m_target;
    AtomicFile::Existing m_existing;
    AtomicFile m_output;
    AtomicFile::Stream m_stream;
    std::unique_ptr<PipeStream> m_pipe; // only while writing into a pipe
    sf_private_tag *m_file = nullptr;
};
