#include "filepool.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <lame/lame.h>
#include <mpg123.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <vector>

namespace filepool {

namespace {

std::vector<short> tone(int rate, int channels, qint64 frames)
{
    std::vector<short> samples(size_t(frames) * size_t(channels));
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * size_t(channels) + size_t(c)] =
                short(16000 * std::sin(2 * M_PI * 440.0 * (1 + c * 0.5) * double(i) / rate));
    return samples;
}

} // namespace

QByteArray toneMp3(int rate, int channels, double seconds, int kbps)
{
    const int frames = int(rate * seconds);
    lame_global_flags *gf = lame_init();
    lame_set_in_samplerate(gf, rate);
    lame_set_out_samplerate(gf, rate);
    lame_set_num_channels(gf, channels);
    lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(gf, kbps);
    lame_set_write_id3tag_automatic(gf, 0);
    lame_set_bWriteVbrTag(gf, 1);
    QByteArray out;
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return out;
    }
    const std::vector<short> pcm = tone(rate, channels, frames);
    std::vector<unsigned char> buffer(size_t(frames) * 5 / 4 + 7200);
    const int n = channels == 1
        ? lame_encode_buffer(gf, pcm.data(), nullptr, frames, buffer.data(), int(buffer.size()))
        : lame_encode_buffer_interleaved(gf, const_cast<short *>(pcm.data()), frames, buffer.data(),
                                         int(buffer.size()));
    if (n > 0)
        out.append(reinterpret_cast<const char *>(buffer.data()), n);
    const int tail = lame_encode_flush(gf, buffer.data(), int(buffer.size()));
    if (tail > 0)
        out.append(reinterpret_cast<const char *>(buffer.data()), tail);
    const size_t tagSize = lame_get_lametag_frame(gf, buffer.data(), buffer.size());
    if (tagSize > 0 && qsizetype(tagSize) <= out.size())
        out.replace(0, qsizetype(tagSize), QByteArray(reinterpret_cast<const char *>(buffer.data()), qsizetype(tagSize)));
    lame_close(gf);
    return out;
}

QByteArray toneWav(int rate, int channels, qint64 frames, int format)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format ? format : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open(QFile::encodeName(file.fileName()).constData(), SFM_WRITE, &info);
    if (!sf)
        return {};
    const std::vector<short> pcm = tone(rate, channels, frames);
    sf_writef_short(sf, pcm.data(), frames);
    sf_close(sf);
    file.seek(0);
    return file.readAll();
}

QByteArray floatWav(int rate, int channels, const std::vector<float> &samples)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *sf = sf_open(QFile::encodeName(file.fileName()).constData(), SFM_WRITE, &info);
    if (!sf)
        return {};
    // Written as they are: no normalisation, no clipping.
    sf_command(sf, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    sf_writef_float(sf, samples.data(), sf_count_t(samples.size()) / channels);
    sf_close(sf);
    file.seek(0);
    return file.readAll();
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

QByteArray id3v2Header(quint32 size)
{
    QByteArray header("ID3\x04\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        header.append(char((size >> shift) & 0x7f));
    return header;
}

qsizetype frameHeaderAt(const QByteArray &mp3, qsizetype from)
{
    for (qsizetype i = from; i + 1 < mp3.size(); ++i)
        if (uchar(mp3[i]) == 0xFF && (uchar(mp3[i + 1]) & 0xE0) == 0xE0)
            return i;
    return -1;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

AudioFacts inspectMp3(const QString &path)
{
    AudioFacts facts;
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    if (!h)
        return facts;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_open(h, QFile::encodeName(path).constData()) == MPG123_OK && mpg123_scan(h) == MPG123_OK
        && mpg123_getformat(h, &rate, &channels, &encoding) == MPG123_OK) {
        facts.frames = mpg123_framelength(h);
        facts.rate = rate;
        facts.channels = channels;
        facts.ok = facts.frames > 0;
    }
    mpg123_close(h);
    mpg123_delete(h);
    return facts;
}

AudioFacts inspectWav(const QString &path)
{
    AudioFacts facts;
    SF_INFO info {};
    SNDFILE *sf = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!sf)
        return facts;
    facts.ok = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    facts.rate = info.samplerate;
    facts.channels = info.channels;
    facts.frames = info.frames;
    sf_close(sf);
    return facts;
}

QString oddBaseName()
{
    return QStringLiteral("it's a \"quoted\" name\nwith a newline, Ωμέγα и 曲");
}

QList<Entry> makePool(const QString &dir)
{
    const QDir d(dir);
    QList<Entry> pool;
    auto add = [&](const QString &name, const QString &file, const QByteArray &data, bool mp3, bool wav) {
        const QString path = d.filePath(file);
        writeFile(path, data);
        pool.append({name, path, mp3, wav});
    };

    const QByteArray mp3 = toneMp3(44100, 2, 1.0, 128);
    const QByteArray wav = toneWav(44100, 2, 22050);

    add(QStringLiteral("good mp3"), QStringLiteral("tone.mp3"), mp3, true, false);
    add(QStringLiteral("good wav"), QStringLiteral("tone.wav"), wav, false, true);
    add(QStringLiteral("zero bytes"), QStringLiteral("empty.mp3"), QByteArray(""), false, false);
    add(QStringLiteral("random bytes"), QStringLiteral("random.mp3"), randomBytes(32 * 1024, 7), false, false);

    const QString folder = d.filePath(QStringLiteral("folder.mp3"));
    d.mkpath(folder);
    pool.append({QStringLiteral("a folder"), folder, false, false});
    pool.append({QStringLiteral("missing file"), d.filePath(QStringLiteral("missing.mp3")), false, false});

    add(QStringLiteral("unreadable file"), QStringLiteral("unreadable.mp3"), mp3, false, false);
    QFile::setPermissions(d.filePath(QStringLiteral("unreadable.mp3")), QFileDevice::Permissions());

    add(QStringLiteral("wav named .mp3"), QStringLiteral("wave.mp3"), wav, false, true);
    add(QStringLiteral("mp3 named .wav"), QStringLiteral("mpeg.wav"), mp3, true, false);

    const qsizetype mid = frameHeaderAt(mp3, mp3.size() / 2);
    add(QStringLiteral("mp3 cut mid-frame"), QStringLiteral("cut-frame.mp3"), mp3.left(mid + 200), true, false);
    add(QStringLiteral("mp3 cut mid-header"), QStringLiteral("cut-header.mp3"), mp3.left(mid + 2), true, false);
    add(QStringLiteral("wav cut mid-header"), QStringLiteral("cut-header.wav"), wav.left(30), false, false);
    add(QStringLiteral("garbage before the first frame"), QStringLiteral("garbage.mp3"),
        randomBytes(6000, 11) + mp3, true, false);
    add(QStringLiteral("ID3v2 size of 200 MB"), QStringLiteral("bigtag.mp3"), id3v2Header(200u << 20) + mp3, false,
        false);

    QByteArray huge = wav;
    const qsizetype data = huge.indexOf("data");
    huge.replace(4, 4, QByteArray(4, '\xFF'));
    if (data >= 0)
        huge.replace(data + 4, 4, QByteArray(4, '\xFF'));
    add(QStringLiteral("wav sizes 0xFFFFFFFF"), QStringLiteral("huge-sizes.wav"), huge, false, true);

    add(QStringLiteral("wav with no data"), QStringLiteral("no-data.wav"), toneWav(44100, 2, 0), false, false);
    add(QStringLiteral("one-sample wav"), QStringLiteral("one-sample.wav"), toneWav(44100, 1, 1), false, true);
    add(QStringLiteral("6-channel wav"), QStringLiteral("six.wav"),
        toneWav(48000, 6, 12000, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16), false, true);
    add(QStringLiteral("96 kHz wav"), QStringLiteral("hi-rate.wav"), toneWav(96000, 2, 24000), false, true);

    // Float samples far beyond full scale, and some that are not numbers at all.
    std::vector<float> loud(size_t(44100) * 2);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = float(20000.0 * std::sin(2 * M_PI * 440.0 * double(i / 2) / 44100));
    for (size_t i = 1000; i < loud.size(); i += 5000) {
        loud[i] = std::numeric_limits<float>::quiet_NaN();
        loud[i + 1] = std::numeric_limits<float>::infinity();
        loud[i + 2] = -std::numeric_limits<float>::infinity();
    }
    add(QStringLiteral("float wav far beyond full scale"), QStringLiteral("loud-float.wav"), floatWav(44100, 2, loud),
        false, true);

    add(QStringLiteral("mp3 at an odd path"), oddBaseName() + QStringLiteral(".mp3"), mp3, true, false);
    add(QStringLiteral("wav at an odd path"), oddBaseName() + QStringLiteral(".wav"), wav, false, true);
    return pool;
}

} // namespace filepool
