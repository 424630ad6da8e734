#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <vector>

struct mpg123_handle_struct;
struct BufferedFileSource;

// One MP3 file opened for decoding into interleaved signed 16-bit samples at the
// file's own rate and channel count.
//
// Opening scans the whole file once, so the frame and sample counts are exact
// even for a VBR file without a Xing header. Reading is gapless: the encoder
// delay and padding recorded in a LAME/Xing header are trimmed, so the samples
// are those that were encoded.
//
// Not thread-safe: one thread at a time. The values fixed at open (counts, rate,
// channels, bitrate) may be read from any thread while another one decodes.
class Mpg123Decoder {
public:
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
    int averageBitrate() const { return m_bitrate; }     // kbit/s, over the whole file

    enum class ReadStatus { More, End, Failed };
    // Decodes up to `maxSamples` samples per channel into `out`, which holds
    // maxSamples * channels() values. Answers how many samples per channel were
    // written; `status` tells whether more follow. Short runs of damaged frames
    // are skipped; a long run ends the stream with Failed.
    qint64 read(int16_t *out, qint64 maxSamples, ReadStatus *status);

    // Moves to sample `sample` (per channel), clamped to [0, sampleCount()].
    bool seekToSample(qint64 sample);

private:
    Mpg123Decoder() = default;
    bool scanAndDescribe(QString *reason);
    bool restart();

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
    int m_errorRun = 0;
    bool m_atStart = false; // freshly opened at the start: a rewind has nothing to do
    std::vector<off_t> m_index; // byte offsets of every m_indexStep-th frame, from the scan
    off_t m_indexStep = 0;
};
