#pragma once

#include "filebytes.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <vector>

// Audio made at test time and read back with nothing shared with the program
// but the libraries: tones written with libsndfile or encoded with LAME, files
// built byte by byte, and what libmpg123 and libsndfile make of a file.
namespace testaudio {

// ---- Tones

// One sine per channel; a frequency of 0 leaves the channel silent.
struct Tone {
    double frequency = 440;
    double amplitude = 0.5; // of full scale
};
// The test tone's channels: channel c is a sine of 440 * (1 + c / 2) Hz
// (440 Hz left, 660 Hz right) at `amplitude`.
std::vector<Tone> testTones(int channels, double amplitude = 0.5);

// Interleaved 16-bit samples with their format.
struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
    qint64 frames() const { return channels > 0 ? qint64(samples.size()) / channels : 0; }
};
// The test tone, `frames` samples per channel.
Pcm tone(int rate, int channels, qint64 frames, double amplitude = 0.5);

// ---- Sound files written by libsndfile

// Writes `tones`, one a channel, into a sound file. `format` is a libsndfile
// format (container | sample type); `channelMap`, when not empty, holds
// SF_CHANNEL_MAP_* positions to store.
bool writeWav(const QString &path, int format, int sampleRate, qint64 frames, const std::vector<Tone> &tones,
              const std::vector<int> &channelMap = {});
// The test tone in a sound file; `format` 0 is a 16-bit WAV file.
bool writeSineWav(const QString &path, int rate, int channels, double seconds, int format = 0);
// The bytes of the test tone in a sound file; `format` 0 is a 16-bit WAV file.
QByteArray toneWav(int rate, int channels, qint64 frames, int format = 0);
// A 32-bit float WAV file holding `samples` (interleaved) exactly as given,
// beyond full scale or not numbers at all.
QByteArray floatWav(int rate, int channels, const std::vector<float> &samples);

// ---- MP3 files encoded by LAME

// What LAME says it wrote.
struct Mp3Info {
    bool ok = false;
    qint64 frames = 0;  // MPEG frames of audio, as LAME counts them
    qint64 samples = 0; // samples per channel that went in
    int delay = 0;      // encoder delay and padding, in samples
    int padding = 0;
};
// Encodes the test tone into an MP3 file: CBR at `kbps`, or VBR (quality 4)
// when `vbr`; with a Xing/LAME header (so gapless players trim delay and
// padding) or without any, the way an encoder that writes no header leaves a
// VBR file. The output rate is the input rate; no ID3 tag is written.
Mp3Info encodeSineMp3(const QString &path, int rate, int channels, double seconds, int kbps, bool vbr, bool xingHeader,
                      double amplitude = 0.5);
// The bytes of the test tone as a CBR MP3 file with its Xing/LAME header.
QByteArray toneMp3(int rate, int channels, double seconds, int kbps);

// ---- Files byte by byte (a file read or written whole: filebytes.h)

// Reproducible random bytes.
QByteArray randomBytes(qsizetype size, quint32 seed);
// An ID3v2.4 tag header whose size field claims `size` bytes (synchsafe).
QByteArray id3v2Header(quint32 size);
// The offset of the first MPEG frame header at or after `from`, or -1.
qsizetype frameHeaderAt(const QByteArray &mp3, qsizetype from);

// ---- Files read back

// Reads a sound file with libsndfile as 16-bit samples.
Pcm readSoundFile(const QString &path);
// Reads the raw native-endian 16-bit samples that SDL's disk driver writes.
std::vector<int16_t> readRaw16(const QString &path);

// What libmpg123 or libsndfile, on their own, say of a file's format.
struct AudioFacts {
    bool ok = false;
    long rate = 0;
    int channels = 0;
    qint64 frames = 0; // MPEG frames for an MP3 file, samples per channel for a WAV file
};
AudioFacts inspectMp3(const QString &path); // ok: it holds MPEG frames
AudioFacts inspectWav(const QString &path); // ok: it is a WAV file

// What libmpg123 itself makes of an MP3 file, frame by frame, as 16-bit
// samples to hold against the engine's.
struct Reference {
    bool ok = false;
    qint64 frames = 0; // MPEG frames decoded
    int samplesPerFrame = 0;
    double meanBitrate = 0.0; // kbit/s, the mean of every frame's bitrate
    Pcm pcm;                  // the gapless decoded audio from `fromSample` on
};
Reference referenceDecode(const QString &path, qint64 fromSample = 0);

// An MP3 file decoded by libmpg123 as float samples, to measure.
struct FloatPcm {
    bool ok = false;
    long sampleRate = 0;
    int channels = 0;
    long audioFrames = 0;       // MPEG frames of audio, as a player counts them
    qint64 length = 0;          // samples per channel after gapless trimming
    std::vector<float> samples; // interleaved
    std::vector<float> channel(int c) const;
};
FloatPcm decode(const QString &path);

// The frames of an MP3 file one by one, the Xing/LAME header frame counted as
// an ordinary frame.
struct Mp3Frames {
    bool ok = false;
    long frames = 0; // every frame in the file, the header frame included
    bool allMpeg1Layer3 = true;
    std::vector<int> bitratesKbps; // of each frame, in order
    long sampleRate = 0;
};
Mp3Frames scanFrames(const QString &path);

// ---- Measures

// Root-mean-square level of one channel of interleaved samples over frames [from, to).
template <class Sample>
double rms(const std::vector<Sample> &samples, int channels, int channel, qint64 from, qint64 to)
{
    double sum = 0.0;
    qint64 count = 0;
    for (qint64 i = from; i < to && size_t(i * channels + channel) < samples.size(); ++i, ++count) {
        const double value = samples[size_t(i * channels + channel)];
        sum += value * value;
    }
    return count > 0 ? std::sqrt(sum / double(count)) : 0.0;
}
// The root mean square of one channel's samples over [begin, end).
inline double rms(const std::vector<float> &x, size_t begin, size_t end)
{
    return rms(x, 1, 0, qint64(begin), qint64(end));
}

// Index of the first frame where any channel is non-zero, or the frame count.
qint64 firstSoundFrame(const std::vector<int16_t> &samples, int channels);
// One past the last frame where any channel is non-zero.
qint64 endOfSoundFrame(const std::vector<int16_t> &samples, int channels);

// The energy of x[begin, end) at `frequency` (Goertzel).
double energyAt(const std::vector<float> &x, size_t begin, size_t end, double sampleRate, double frequency);
// The frequency, in steps of `step` Hz from `from` to `to`, with the most energy in x[begin, end).
double dominantFrequency(const std::vector<float> &x, size_t begin, size_t end, double sampleRate, double from,
                         double to, double step);

} // namespace testaudio
