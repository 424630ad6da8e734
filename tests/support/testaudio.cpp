#include "testaudio.h"

#include <QFile>
#include <QRandomGenerator>

#include <lame/lame.h>
#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <numbers>

namespace testaudio {

namespace {

struct Mpg123Closer {
    void operator()(mpg123_handle *handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Closer>;

Mpg123Handle openMpg123(const QString &path)
{
    mpg123_init();
    int error = 0;
    Mpg123Handle handle(mpg123_new(nullptr, &error));
    if (!handle)
        return nullptr;
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_format_none(handle.get());
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(handle.get(), QFile::encodeName(path).constData()) != MPG123_OK)
        return nullptr;
    return handle;
}

} // namespace

Pcm tone(int rate, int channels, qint64 frames, double amplitude)
{
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    pcm.samples.resize(size_t(frames) * size_t(channels));
    for (qint64 i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double frequency = 440.0 * (1.0 + c / 2.0);
            const double value = amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate);
            pcm.samples[size_t(i) * size_t(channels) + size_t(c)] = int16_t(std::lround(value * 32767.0));
        }
    }
    return pcm;
}

bool writeSineWav(const QString &path, int rate, int channels, double seconds, int format)
{
    const Pcm pcm = tone(rate, channels, qint64(std::llround(seconds * rate)));
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format != 0 ? format : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const bool written = sf_writef_short(file, pcm.samples.data(), pcm.frames()) == pcm.frames();
    return sf_close(file) == 0 && written;
}

Mp3Info encodeSineMp3(const QString &path, int rate, int channels, double seconds, int kbps, bool vbr, bool xingHeader,
                      double amplitude)
{
    Mp3Info result;
    const Pcm pcm = tone(rate, channels, qint64(std::llround(seconds * rate)), amplitude);
    lame_global_flags *gf = lame_init();
    lame_set_in_samplerate(gf, rate);
    lame_set_out_samplerate(gf, rate);
    lame_set_num_channels(gf, channels);
    lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_bWriteVbrTag(gf, xingHeader ? 1 : 0);
    if (vbr) {
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_quality(gf, 4.0f);
    } else {
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, kbps);
    }
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return result;
    }

    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        lame_close(gf);
        return result;
    }
    std::vector<unsigned char> buffer(size_t(1.25 * 4096 + 7200));
    bool ok = true;
    const qint64 frames = pcm.frames();
    for (qint64 at = 0; at < frames && ok; at += 4096) {
        const int count = int(std::min<qint64>(4096, frames - at));
        const int16_t *chunk = pcm.samples.data() + at * channels;
        const int bytes = channels == 1
            ? lame_encode_buffer(gf, chunk, chunk, count, buffer.data(), int(buffer.size()))
            : lame_encode_buffer_interleaved(gf, const_cast<short *>(chunk), count, buffer.data(), int(buffer.size()));
        ok = bytes >= 0 && out.write(reinterpret_cast<const char *>(buffer.data()), bytes) == bytes;
    }
    const int tail = lame_encode_flush(gf, buffer.data(), int(buffer.size()));
    ok = ok && tail >= 0 && out.write(reinterpret_cast<const char *>(buffer.data()), tail) == tail;
    if (ok && xingHeader) {
        // LAME left room for the header in the first frame; fill it in now.
        const size_t size = lame_get_lametag_frame(gf, buffer.data(), buffer.size());
        ok = size > 0 && size <= buffer.size() && out.seek(0)
            && out.write(reinterpret_cast<const char *>(buffer.data()), qint64(size)) == qint64(size);
    }
    result.ok = ok && out.flush();
    result.frames = lame_get_frameNum(gf);
    result.samples = frames;
    result.delay = lame_get_encoder_delay(gf);
    result.padding = lame_get_encoder_padding(gf);
    lame_close(gf);
    return result;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

Pcm readSoundFile(const QString &path)
{
    Pcm pcm;
    SF_INFO info {};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return pcm;
    pcm.rate = info.samplerate;
    pcm.channels = info.channels;
    pcm.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_short(file, pcm.samples.data(), info.frames);
    pcm.samples.resize(size_t(got) * size_t(info.channels));
    sf_close(file);
    return pcm;
}

std::vector<int16_t> readRaw16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<int16_t> samples(size_t(bytes.size()) / sizeof(int16_t));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(int16_t));
    return samples;
}

Reference referenceDecode(const QString &path, qint64 fromSample)
{
    // Damaged frames are passed over, as long as good ones follow.
    constexpr int MaxErrors = 100;
    Reference reference;
    // Pass 1: every frame, for the count and the bitrates.
    {
        Mpg123Handle handle = openMpg123(path);
        if (!handle)
            return reference;
        double bitrates = 0.0;
        qint64 decoded = 0;
        int errors = 0;
        for (;;) {
            off_t number = 0;
            unsigned char *audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(handle.get(), &number, &audio, &bytes);
            if (result == MPG123_DONE)
                break;
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT && ++errors > MaxErrors)
                return reference;
            if (result != MPG123_OK)
                continue;
            errors = 0;
            // Frames that gapless trimming leaves silent are passed over, so
            // count by their numbers.
            mpg123_frameinfo info {};
            mpg123_info(handle.get(), &info);
            bitrates += info.bitrate;
            ++decoded;
            reference.frames = qint64(number) + 1;
            reference.samplesPerFrame = mpg123_spf(handle.get());
        }
        if (decoded > 0)
            reference.meanBitrate = bitrates / double(decoded);
    }
    // Pass 2: the audio itself, from `fromSample` on.
    Mpg123Handle handle = openMpg123(path);
    if (!handle)
        return reference;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle.get(), &rate, &channels, &encoding) != MPG123_OK)
        return reference;
    reference.pcm.rate = int(rate);
    reference.pcm.channels = channels;
    if (fromSample > 0 && mpg123_seek(handle.get(), off_t(fromSample), SEEK_SET) < 0)
        return reference;
    std::vector<unsigned char> buffer(64 * 1024);
    int errors = 0;
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(handle.get(), buffer.data(), buffer.size(), &done);
        const auto *samples = reinterpret_cast<const int16_t *>(buffer.data());
        reference.pcm.samples.insert(reference.pcm.samples.end(), samples, samples + done / sizeof(int16_t));
        if (result == MPG123_DONE)
            break;
        if (result == MPG123_NEW_FORMAT) {
            // One sound file holds one format: the audio ends where it changes.
            mpg123_getformat(handle.get(), &rate, &channels, &encoding);
            if (rate != reference.pcm.rate || channels != reference.pcm.channels)
                break;
            continue;
        }
        if (result != MPG123_OK && ++errors > MaxErrors)
            return reference;
        if (result == MPG123_OK)
            errors = 0;
    }
    reference.ok = true;
    return reference;
}

double rms(const std::vector<int16_t> &samples, int channels, int channel, qint64 from, qint64 to)
{
    double sum = 0.0;
    qint64 count = 0;
    for (qint64 i = from; i < to && size_t(i * channels + channel) < samples.size(); ++i, ++count) {
        const double value = samples[size_t(i * channels + channel)];
        sum += value * value;
    }
    return count > 0 ? std::sqrt(sum / double(count)) : 0.0;
}

qint64 firstSoundFrame(const std::vector<int16_t> &samples, int channels)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0)
            return qint64(i) / channels;
    return qint64(samples.size()) / channels;
}

qint64 endOfSoundFrame(const std::vector<int16_t> &samples, int channels)
{
    for (size_t i = samples.size(); i > 0; --i)
        if (samples[i - 1] != 0)
            return qint64(i - 1) / channels + 1;
    return 0;
}

} // namespace testaudio
