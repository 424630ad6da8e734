#pragma once

#include <QtGlobal>

struct mpg123_handle_struct;

// The sample arithmetic of reading. GaplessTrim: what a LAME/Xing header says
// the encoder added (delay at the start, padding at the end), and how many
// samples reading hands out once they are trimmed. StretchCount: how many it
// hands out of a stream whose format changes part-way.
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

// Counts a stream's samples stretch by stretch (frames of one format in a
// row) as reading puts them out: a stretch of another format than the one
// read is converted to the output rate once `agreeingFrames` of it come in a
// row, and passed over as junk when fewer do.
class StretchCount {
public:
    struct Format {
        long rate;
        int channels;
        bool operator==(const Format &) const = default;
    };
    // The first frame was read when the stream opened; the count goes on from the next.
    StretchCount(Format output, int samplesPerFrame, int agreeingFrames);
    void frame(int samples);
    void newFormat(Format format);
    void end(); // after the last frame
    Format current() const { return m_current; }

    // The samples per channel reading hands out, of which the scan counted
    // `scanned` once trimmed: what trimming took off every frame's samples is
    // taken off the converted ones.
    qint64 sampleCount(qint64 scanned) const;
    qint64 junkFrames() const { return m_junkFrames; }

private:
    void endStretch();

    Format m_output;
    Format m_accepted; // the format reading converts from
    Format m_current;  // the format of the frames now
    int m_agreeingFrames;
    qint64 m_samples; // of the current stretch
    int m_frames;
    qint64 m_raw = 0; // every frame, at its own rate, as the scan counted
    qint64 m_converted = 0;
    qint64 m_junkFrames = 0;
};
