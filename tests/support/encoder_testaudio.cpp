/*
 * Helpers for checking the encoder: writeWav synthesises WAV files from one sine per channel
 * through libsndfile. The rest read back MP3 files through libmpg123, scanFrames frame by frame
 * and decode to interleaved float samples. rms, energyAt and dominantFrequency then measure
 * loudness and pitch over a range of those samples. Every libmpg123 handle comes from openMp3 and
 * is closed and deleted by its deleter when it goes out of scope.
 */
#include "encoder_testaudio.h"

#include <QFile>

#include <mpg123.h>
#include <sndfile.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace EncoderTestAudio {

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle *h) const
    {
        mpg123_close(h);
        mpg123_delete(h);
    }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// The static initialises libmpg123 once for the process. Output is then limited to 32-bit float at
// 32, 44.1 or 48 kHz, mono or stereo, so decoded samples are always floats. Answers null when no
// handle can be made or the file cannot be opened.
Handle openMp3(const QString &path, long extraFlags)
{
    static const bool initialised = mpg123_init() == MPG123_OK;
    Q_UNUSED(initialised);
    Handle h(mpg123_new(nullptr, nullptr));
    if (!h)
        return nullptr;
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | extraFlags, 0);
    mpg123_format_none(h.get());
    for (long rate : {32000L, 44100L, 48000L})
        mpg123_format(h.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(h.get(), QFile::encodeName(path).constData()) != MPG123_OK)
        return nullptr;
    return h;
}

} // namespace

// The channel count is the number of tones. Frames are written in blocks of 4096; 10000 frames,
// for example, go out as 4096, 4096 and 1808. Each sample is amplitude × sin(2π·frequency·t), so a
// frequency of 0 writes zeros.
bool writeWav(const QString &path, int format, int sampleRate, qint64 frames, const std::vector<Tone> &tones,
              const std::vector<int> &channelMap)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = int(tones.size());
    info.format = format;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    if (!channelMap.empty())
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(channelMap.data()),
                   int(channelMap.size() * sizeof(int)));
    const int channels = info.channels;
    std::vector<float> block(4096 * size_t(channels));
    bool ok = true;
    for (qint64 start = 0; start < frames && ok; start += 4096) {
        const qint64 n = std::min<qint64>(4096, frames - start);
        for (qint64 i = 0; i < n; ++i) {
            const double t = double(start + i) / sampleRate;
            for (int c = 0; c < channels; ++c)
                block[size_t(i * channels + c)] =
                    float(tones[c].amplitude * std::sin(2 * std::numbers::pi * tones[c].frequency * t));
        }
        // A short write stops the loop, but the file is still closed, and the answer is false.
        ok = sf_writef_float(file, block.data(), n) == n;
    }
    return sf_close(file) == 0 && ok;
}

// The flag makes the Xing/LAME frame come back as an ordinary frame, so it is counted in `frames`
// and its bitrate is recorded.
Mp3Frames scanFrames(const QString &path)
{
    Mp3Frames result;
    Handle h = openMp3(path, MPG123_IGNORE_INFOFRAME);
    if (!h)
        return result;
    for (;;) {
        const int rc = mpg123_framebyframe_next(h.get());
        if (rc == MPG123_DONE)
            break;
        // On any other error, `ok` stays false, but the counts gathered so far are kept.
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return result;
        mpg123_frameinfo2 info{};
        mpg123_info2(h.get(), &info);
        result.allMpeg1Layer3 = result.allMpeg1Layer3 && info.version == MPG123_1_0 && info.layer == 3;
        result.bitratesKbps.push_back(info.bitrate);
        // Overwritten by each frame, so it ends as the last frame's rate.
        result.sampleRate = info.rate;
        ++result.frames;
    }
    result.ok = true;
    return result;
}

// Takes every `channels`-th sample starting at `c`: with 2 channels, channel 1 is samples 1, 3, 5
// and so on.
std::vector<float> Decoded::channel(int c) const
{
    std::vector<float> out;
    out.reserve(samples.size() / size_t(std::max(channels, 1)));
    for (size_t i = size_t(c); i < samples.size(); i += size_t(channels))
        out.push_back(samples[i]);
    return out;
}

Decoded decode(const QString &path)
{
    Decoded result;
    Handle h = openMp3(path, 0);
    // mpg123_scan reads the whole file first, so the frame count and the trimmed length that
    // follow are exact rather than estimated.
    if (!h || mpg123_scan(h.get()) != MPG123_OK)
        return result;
    result.audioFrames = long(mpg123_framelength(h.get()));
    result.length = qint64(mpg123_length(h.get()));
    int encoding = 0;
    if (mpg123_getformat(h.get(), &result.sampleRate, &result.channels, &encoding) != MPG123_OK)
        return result;
    std::vector<float> buffer(16384);
    for (;;) {
        size_t bytes = 0;
        const int rc = mpg123_read(h.get(), buffer.data(), buffer.size() * sizeof(float), &bytes);
        // Appended before the return code is checked, because the final read that answers DONE can
        // still carry samples.
        result.samples.insert(result.samples.end(), buffer.begin(), buffer.begin() + long(bytes / sizeof(float)));
        if (rc == MPG123_DONE)
            break;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return result;
    }
    result.ok = true;
    return result;
}

double rms(const std::vector<float> &x, size_t begin, size_t end)
{
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(x[i]) * x[i];
    // An empty range answers 0 rather than dividing by zero.
    return end > begin ? std::sqrt(sum / double(end - begin)) : 0.0;
}

double energyAt(const std::vector<float> &x, size_t begin, size_t end, double sampleRate, double frequency)
{
    // Goertzel recurrence s0 = x + 2cos(ω)·s1 − s2; the closing expression is the squared
    // magnitude at that one frequency.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < end; ++i) {
        const double s0 = x[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double dominantFrequency(const std::vector<float> &x, size_t begin, size_t end, double sampleRate, double from,
                         double to, double step)
{
    double best = from;
    double bestEnergy = -1;
    // Only a strictly larger energy replaces the best, so a tie keeps the lower frequency; if
    // `from` exceeds `to`, `from` is answered.
    for (double f = from; f <= to; f += step) {
        const double e = energyAt(x, begin, end, sampleRate, f);
        if (e > bestEnergy) {
            bestEnergy = e;
            best = f;
        }
    }
    return best;
}

} // namespace EncoderTestAudio
