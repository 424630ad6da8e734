#pragma once

#include <QString>

#include <memory>
#include <vector>

struct sf_private_tag;

// Reads the audio of a WAV file in blocks, as interleaved floats in [-1, 1]
// (float files may exceed that range), through libsndfile. Every WAV variant
// libsndfile knows is accepted: 8/16/24/32-bit integer, 32/64-bit float,
// WAVE_FORMAT_EXTENSIBLE and RF64, any channel count and rate. Asked to, it
// also reads the other lossless containers libsndfile knows with an exact
// length: AIFF and AIFF-C, FLAC, CAF, Sun/NeXT AU and Sony Wave64.
//
// Mono stays mono and stereo stays stereo. More than two channels are mixed
// down to stereo: each channel goes to the side it stands on (centre channels
// to both at -3 dB, surrounds at -3 dB to their side, the LFE channel is left
// out), and the mix is scaled so that no output can exceed full scale.
class WavReader {
public:
    // The files open() takes: WAV files only, or any of the sound files above.
    enum class Accept { Wav, SoundFiles };

    // Opens `path`; on failure answers null and sets `reason` to a short clause
    // ("the file does not exist", "it is not a WAV file", ...).
    static std::unique_ptr<WavReader> open(const QString &path, QString *reason, Accept accept = Accept::Wav);
    ~WavReader();

    WavReader(const WavReader &) = delete;
    WavReader &operator=(const WavReader &) = delete;

    qint64 frames() const { return m_frames; }      // sample frames in the file
    int sampleRate() const { return m_sampleRate; } // hertz
    int fileChannels() const { return m_fileChannels; }
    int channels() const { return m_fileChannels == 1 ? 1 : 2; } // channels that read() delivers
    // The container's usual name, for messages: "WAV", "AIFF", "FLAC", "CAF", "AU" or "W64".
    QString kind() const { return m_kind; }

    // Reads up to `count` frames into `dst` (count × channels() floats). Answers
    // the frames read: fewer than `count` only at the end of the file, 0 at the
    // end, -1 on a read error (errorText() then says why).
    qint64 read(float *dst, qint64 count);
    QString errorText() const;

    // The stereo mix of a file with `channelCount` channels: gains[2*c] feeds the
    // left output from channel c, gains[2*c + 1] the right. `map` holds libsndfile's
    // SF_CHANNEL_MAP_* positions, or is empty for the WAV default channel order.
    static std::vector<float> downmixGains(int channelCount, const std::vector<int> &map);

private:
    WavReader() = default;

    int m_fd = -1; // the file, read by libsndfile
    sf_private_tag *m_file = nullptr;
    qint64 m_frames = 0;
    int m_sampleRate = 0;
    int m_fileChannels = 0;
    QString m_kind;
    std::vector<float> m_gains; // downmix, only for more than two channels
    std::vector<float> m_wide;  // one block of the file's own channels
};
