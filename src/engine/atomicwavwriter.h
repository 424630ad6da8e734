#pragma once

#include "fileio/atomicfile.h"

#include <QString>

#include <cstdint>

struct sf_private_tag;

// Writes a 16-bit PCM WAV file atomically: the samples go to a temporary file
// in the target's folder, which replaces the target only when commit()
// succeeds. Until then, and after any failure, an existing target is left as it
// was; abandoning (or destroying an uncommitted writer) removes the temporary
// file.
class AtomicWavWriter {
public:
    AtomicWavWriter() = default;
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
    QString m_target;
    AtomicFile m_output;
    sf_private_tag *m_file = nullptr;
};
