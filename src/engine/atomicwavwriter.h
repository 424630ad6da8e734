#pragma once

#include "fileio/atomicfile.h"

#include <QString>

#include <cstdint>
#include <memory>

struct sf_private_tag;

// Writes a 16-bit PCM WAV file atomically: the samples go to a temporary file
// in the target's folder, which replaces the target only when commit()
// succeeds. Until then, and after any failure, an existing target is left as it
// was; abandoning (or destroying an uncommitted writer) removes the temporary
// file. A named pipe or a character device is written in place (see AtomicFile).
class AtomicWavWriter {
public:
    AtomicWavWriter();
    ~AtomicWavWriter();

    AtomicWavWriter(const AtomicWavWriter &) = delete;
    AtomicWavWriter &operator=(const AtomicWavWriter &) = delete;

    // Each member answers false on failure with a plain-language reason.
    bool open(const QString &target, int rate, int channels, QString *reason);
    // `count` samples per channel, interleaved.
    bool write(const int16_t *samples, qint64 count, QString *reason);
    bool commit(QString *reason);
    void abandon();

private:
    struct PipeStream;

    QString m_target;
    AtomicFile m_output;
    std::unique_ptr<PipeStream> m_pipe; // only while writing into a pipe
    sf_private_tag *m_file = nullptr;
};
