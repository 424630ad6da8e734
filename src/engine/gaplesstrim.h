#pragma once

#include <QtGlobal>

struct mpg123_handle_struct;

// The sample arithmetic of gapless reading: what a LAME/Xing header says the
// encoder added (delay at the start, padding at the end), and how many samples
// reading hands out once they are trimmed.
struct GaplessTrim {
    qint64 headerFrames = -1;  // frames the header counts (or libmpg123's estimate)
    qint64 headerSamples = -1; // samples per channel the header counts, trimmed
    long encoderDelay = -1;    // -1 when the header does not say
    long decoderDelay = -1;

    // Reads what the header says from a stream just opened, before a scan counts the frames.
    static GaplessTrim read(mpg123_handle_struct *handle);
    bool known() const { return encoderDelay >= 0 && decoderDelay >= 0; }
    // Samples per channel reading trims off the start.
    qint64 leadingSamples() const { return known() ? encoderDelay + decoderDelay : 0; }

    // The samples per channel of a stream of `frames` frames that the scan
    // counted as `scanned`. A file cut short behind its header holds fewer
    // frames than the header counts. The scan then counts every sample of the
    // frames there, but reading trims the encoder and decoder delay from the
    // start as the header says, and never reaches the end the header's padding
    // applies to: the samples are those of the frames present, less the delay,
    // as mpg123 -w writes them.
    qint64 sampleCount(qint64 frames, int samplesPerFrame, qint64 scanned) const;

    // Whether reading hands out the samples of every frame decoded in turn,
    // less leadingSamples(), `samples` of them: the header's trims fit inside
    // the `frames` frames found (see Mpg123Decoder::Layout).
    bool fitsFrames(qint64 frames, int samplesPerFrame, qint64 samples) const;
};

// The samples per channel reading hands out of a stream whose format changes:
// `converted` samples come out of the conversions, from `raw` samples of every
// frame at its own rate, of which the scan's `scanned` were left after trimming.
// What trimming took off is taken off the converted count.
qint64 convertedSampleCount(qint64 converted, qint64 raw, qint64 scanned);
