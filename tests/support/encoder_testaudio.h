#pragma once

// Test audio for the encoder: WAV files synthesised with libsndfile, and what
// libmpg123 says about the MP3 files the encoder writes.

#include <QString>

#include <vector>

namespace EncoderTestAudio {

// One sine per channel; a frequency of 0 leaves the channel silent.
struct Tone {
    double frequency = 440;
    double amplitude = 0.5;
};

// Writes a WAV file. `format` is a libsndfile format (container | sample type);
// `channelMap`, when not empty, holds SF_CHANNEL_MAP_* positions to store.
bool writeWav(const QString &path, int format, int sampleRate, qint64 frames, const std::vector<Tone> &tones,
              const std::vector<int> &channelMap = {});

struct Mp3Frames {
    bool ok = false;
    long frames = 0;       // every frame in the file, the Xing/LAME header frame included
    bool allMpeg1Layer3 = true;
    std::vector<int> bitratesKbps; // of each frame, in order
    long sampleRate = 0;
};
// Walks the frames one by one, treating the header frame as an ordinary frame.
Mp3Frames scanFrames(const QString &path);

struct Decoded {
    bool ok = false;
    long sampleRate = 0;
    int channels = 0;
    long audioFrames = 0;           // MPEG frames of audio, as a player counts them
    qint64 length = 0;              // samples per channel after gapless trimming
    std::vector<float> samples;     // interleaved
    std::vector<float> channel(int c) const;
};
Decoded decode(const QString &path);

// The root mean square of `x` over [begin, end).
double rms(const std::vector<float> &x, size_t begin, size_t end);
// The frequency, in steps of `step` Hz from `from` to `to`, with the most energy in x[begin, end).
double dominantFrequency(const std::vector<float> &x, size_t begin, size_t end, double sampleRate, double from,
                         double to, double step);
// The energy of x[begin, end) at `frequency` (Goertzel).
double energyAt(const std::vector<float> &x, size_t begin, size_t end, double sampleRate, double frequency);

} // namespace EncoderTestAudio
