#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <vector>

struct mpg123_handle_struct;
struct BufferedFileSource;
class FormatConverter;

// One MP3 file opened for decoding into interleaved signed 16-bit samples at the
// rate and channel count of its first frames.
//
// Opening scans the whole file once, so the frame and sample counts are exact
// even for a VBR file without a Xing header. Reading is gapless: the encoder
// delay and padding recorded in a LAME/Xing header are trimmed, so the samples
// are those that were encoded.
//
// Damage does not end the stream: reading passes over bytes that are not MPEG
// frames, however many, as the opening scan does, and counts them
// (skippedBytes()). Audio may begin after up to 1 MiB of other data, as long as
// it starts with frames that agree with each other. A stream whose rate or
// channel count changes part-way (files joined together) is read whole,
// converted to the format of its first frames: the rate through the resampler,
// channels by copying mono to both sides or mixing stereo to one. Fewer than
// AgreeingFrames frames of another format in a row are taken for damage that
// happens to look like frames, and passed over like any other.
//
// Reading hands out exactly sampleCount() samples: a stream whose conversions
// round a few samples differently from the count ends in silence or is
// trimmed to it. A file that gets shorter while it is read (cut short by
// another program) ends in Failed, with failure() saying so.
//
// Not thread-safe: one thread at a time. The values fixed at open (counts, rate,
// channels, bitrate) may be read from any thread while another one decodes,
// and so may skippedBytes().
class Mpg123Decoder {
public:
    // How far into a file its audio is looked for, past any ID3v2 tag.
    static constexpr qint64 MaxLeadingBytes = 1024 * 1024;
    // Frames in a row that must agree (one format, each where the last ended)
    // for the start of a file to count as audio.
    static constexpr int AgreeingFrames = 4;

    // Opens and scans `path`. On failure answers nullptr and puts a plain-language
    // reason into `reason` ("the file does not exist").
    static std::unique_ptr<Mpg123Decoder> open(const QString &path, QString *reason);
    ~Mpg123Decoder();

    Mpg123Decoder(const Mpg123Decoder &) = delete;
    Mpg123Decoder &operator=(const Mpg123Decoder &) = delete;

    qint64 frameCount() const { return m_frameCount; }   // MPEG frames
    qint64 sampleCount() const { return m_sampleCount; } // samples per channel, trimmed
    int sampleRate() const { return m_rate; }            // Hz
    int channels() const { return m_channels; }          // 1 or 2
    int samplesPerFrame() const { return m_samplesPerFrame; }
    int averageBitrate() const { return m_bitrate; } // kbit/s, over the whole file

    enum class ReadStatus { More, End, Failed };
    // Decodes up to `maxSamples` samples per channel into `out`, which holds
    // maxSamples * channels() values. Answers how many samples per channel were
    // written; `status` tells whether more follow. Failed means the rest cannot
    // be read (failure() says why); what was handed out before stays valid.
    qint64 read(int16_t *out, qint64 maxSamples, ReadStatus *status);

    // Moves to sample `sample` (per channel), clamped to [0, sampleCount()]. In
    // a stream that changes format part-way, a position past the change is
    // approximate.
    bool seekToSample(qint64 sample);

    // How the stream lies in its file, for a decode split across threads
    // (ParallelDecode), which reads the file through descriptor `fd` with
    // pread alone while the decoder is open.
    struct Layout {
        int fd = -1;
        qint64 streamStart = 0;    // where the stream begins in the file (libmpg123 passes over an ID3v2 tag)
        qint64 fileSize = 0;       // at open
        qint64 leadingSamples = 0; // samples per channel reading trims off the start: encoder and decoder delay
        // One format throughout, the audio at the start of the file, and
        // trims that fit inside the frames: the samples read are those of
        // every frame decoded in turn, less leadingSamples, sampleCount() of them.
        bool regular = false;
    };
    Layout layout() const;
    // Sets up a libmpg123 handle to read through a BufferedFileSource as the
    // decoder reads: every format in 16-bit samples, trimmed when `gapless`.
    static bool configureHandle(mpg123_handle_struct *handle, bool gapless);

    // Bytes passed over between frames since reading last started from the
    // beginning: damage, or data that is not audio.
    qint64 skippedBytes() const { return m_skipped.load(std::memory_order_relaxed); }
    // Why reading ended in Failed, or why seekToSample() failed.
    QString failure() const { return m_failure; }

private:
    // Decoding errors in a row that end reading.
    static constexpr int MaxErrorRun = 10;
    static QString cutShort();

    Mpg123Decoder();
    // The scan (mpg123scan.cpp).
    bool openStream(QString *reason);
    bool findAudioStart(QString *reason);
    bool scanAndDescribe(QString *reason);
    bool oneFrameToTheEnd() const;
    void countConvertedSamples();
    // Reading (mpg123read.cpp).
    bool restart();
    void resetReading(qint64 position);
    bool decodeNextFrame(QString *failure);
    void takeDecodedFrame(const unsigned char *audio, size_t bytes, off_t start);
    void noteNewFormat();
    void dropCandidate(bool skipped);

    struct HandleDeleter {
        void operator()(mpg123_handle_struct *handle) const;
    };
    std::unique_ptr<BufferedFileSource> m_source;
    std::unique_ptr<mpg123_handle_struct, HandleDeleter> m_handle;
    qint64 m_frameCount = 0;
    qint64 m_sampleCount = 0;
    int m_rate = 0;
    int m_channels = 0;
    int m_samplesPerFrame = 0;
    int m_bitrate = 0;
    std::vector<off_t> m_index; // byte offsets of every m_indexStep-th frame, from the scan
    off_t m_indexStep = 0;
    off_t m_firstRunEnd = 0;     // byte after the first run of agreeing frames, in the file
    qint64 m_leadingSamples = 0; // see Layout
    bool m_regular = false;

    // Reading.
    qint64 m_position = 0;      // samples per channel handed out
    bool m_streamEnded = false; // libmpg123 has no more frames
    int m_errorRun = 0;
    bool m_atStart = false;    // opened afresh and not read since: a rewind has nothing to do
    off_t m_lastFrameEnd = -1; // byte after the last frame decoded; -1 before the first
    std::atomic<qint64> m_skipped{0};
    QString m_failure;
    int m_decodingRate = 0; // the format libmpg123 decodes into now
    int m_decodingChannels = 0;
    std::vector<unsigned char> m_candidate; // frames of a new format, until enough agree
    int m_candidateFrames = 0;
    qint64 m_candidateBytes = 0;
    // From the format converted from (the stream's, less passing junk) to the first frames' format.
    std::unique_ptr<FormatConverter> m_converter;
};
