#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// Audio made at test time: tones written with libsndfile or encoded with LAME,
// and independent readings of the results straight from the libraries.
namespace testaudio {

// Interleaved 16-bit samples with their format.
struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
    qint64 frames() const { return channels > 0 ? qint64(samples.size()) / channels : 0; }
};

// The test tone: channel c is a sine of 440 * (1 + c / 2) Hz (440 Hz left,
// 660 Hz right) at `amplitude` of full scale, `frames` samples per channel.
Pcm tone(int rate, int channels, qint64 frames, double amplitude = 0.5);

// Writes the tone into a sound file; `format` is a libsndfile format (0: 16-bit WAV).
bool writeSineWav(const QString &path, int rate, int channels, double seconds, int format = 0);

// What LAME says it wrote.
struct Mp3Info {
    bool ok = false;
    qint64 frames = 0;   // MPEG frames of audio, as LAME counts them
    qint64 samples = 0;  // samples per channel that went in
    int delay = 0;       // encoder delay and padding, in samples
    int padding = 0;
};

// Encodes the tone with LAME into an MP3 file: CBR at `kbps`, or VBR (quality 4)
// when `vbr`; with a Xing/LAME header (so gapless players trim delay and
// padding) or without any, the way an encoder that writes no header leaves a
// VBR file. The output rate is the input rate.
Mp3Info encodeSineMp3(const QString &path, int rate, int channels, double seconds, int kbps, bool vbr,
                      bool xingHeader, double amplitude = 0.5);

// Files built byte by byte: the bytes of a file (empty when it cannot be
// read), a file written whole, and reproducible random bytes.
QByteArray fileBytes(const QString &path);
bool writeBytes(const QString &path, const QByteArray &data);
QByteArray randomBytes(qsizetype size, quint32 seed);

// Reads a sound file with libsndfile as 16-bit samples.
Pcm readSoundFile(const QString &path);
// Reads the raw native-endian 16-bit samples that SDL's disk driver writes.
std::vector<int16_t> readRaw16(const QString &path);

// What libmpg123 itself makes of an MP3 file, frame by frame, with nothing
// shared with the engine but the library.
struct Reference {
    bool ok = false;
    qint64 frames = 0;        // MPEG frames decoded
    int samplesPerFrame = 0;
    double meanBitrate = 0.0; // kbit/s, the mean of every frame's bitrate
    Pcm pcm;                  // the gapless decoded audio from `fromSample` on
};
Reference referenceDecode(const QString &path, qint64 fromSample = 0);

// Root-mean-square level of one channel over frames [from, to).
double rms(const std::vector<int16_t> &samples, int channels, int channel, qint64 from, qint64 to);

// Index of the first frame where any channel is non-zero, or the frame count.
qint64 firstSoundFrame(const std::vector<int16_t> &samples, int channels);
// One past the last frame where any channel is non-zero.
qint64 endOfSoundFrame(const std::vector<int16_t> &samples, int channels);

} // namespace testaudio
