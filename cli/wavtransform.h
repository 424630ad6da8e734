#pragma once

#include "fileio/atomicfile.h"

#include <QString>

// The decoder's --mono and --rate: rewrites a 16-bit WAV file into another,
// mixed down to one channel (the mean of the two) and/or converted to another
// rate by libsoxr. The output is written whole or not at all.
struct WavShape {
    int rate = 0;
    int channels = 0;
    qint64 samples = 0; // per channel
};

// A stretch of the input: `count` samples (per channel) from sample `first`
// on; a count of -1, or one past the end, goes to the end.
struct WavSpan {
    qint64 first = 0;
    qint64 count = -1;
    bool whole() const { return first == 0 && count < 0; }
};

// `rate` 0 keeps the rate; `span` is cut from the input before the mix and the
// rate conversion. Answers false with a clause on failure or a signal;
// `kept` tells when AtomicFile::Existing::Keep kept a file found at `to`.
bool transformWav(const QString &from, const QString &to, bool mono, int rate, WavShape *written, QString *reason,
                  AtomicFile::Existing existing = AtomicFile::Existing::Replace, bool *kept = nullptr,
                  WavSpan span = {});
