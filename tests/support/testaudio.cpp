/*
 * Makes, reads and measures test audio with three libraries: libsndfile writes and reads WAV
 * files, LAME encodes sine tones to MP3, and mpg123 decodes and scans MP3 files. The generators
 * share toneValue and testTones, so a WAV, an MP3 and the Pcm from tone carry the same per-channel
 * frequencies. The helpers that answer bytes write into a temporary folder through bytesWritten
 * and hand back the file's contents. Every mpg123 reader opens through openMpg123, and the
 * analysis helpers work on the samples these readers return.
 */
#include "testaudio.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <lame/lame.h>
#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <numbers>

namespace testaudio {

namespace {

// Gives the tone's value at one frame, within ±amplitude, where 1 is full scale; e.g. 440 Hz at
// 44100 Hz first peaks near frame 25.
double toneValue(const Tone &tone, qint64 frame, int rate)
{
    return tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.frequency * double(frame) / rate);
}

// The caller must sf_close the returned handle; null when libsndfile cannot create the file.
SNDFILE *openForWriting(const QString &path, int format, int rate, int channels)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    return sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
}

// A sound file open for reading with libsndfile, closed when it goes.
struct SoundFile {
    SF_INFO info{};
    SNDFILE *file = nullptr;

    // sf_open fills info with the format, rate, channel count and length; file stays null on
    // failure, and every reader checks it first.
    explicit SoundFile(const QString &path) : file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info)) {}
    ~SoundFile()
    {
        if (file)
            sf_close(file);
    }
    // Copying is deleted so the handle is closed exactly once.
    SoundFile(const SoundFile &) = delete;
    SoundFile &operator=(const SoundFile &) = delete;
};

// Bytes that a writer put into a file of its own.
template <class Write> QByteArray bytesWritten(const QString &name, Write write)
{
    // The folder and the file go away when this returns, after fileBytes has read them; a writer
    // that answers false, or a folder that could not be made, gives an empty array.
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    return dir.isValid() && write(path) ? fileBytes(path) : QByteArray();
}

struct Mpg123Closer {
    void operator()(mpg123_handle *handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Closer>;

// A quiet gapless decoder for `path` giving `encoding` at any rate; `flags` are added.
Mpg123Handle openMpg123(const QString &path, int encoding, long flags = 0)
{
    // The function-local static runs mpg123_init once, on the first call.
    static const bool initialised = mpg123_init() == MPG123_OK;
    Q_UNUSED(initialised);
    Mpg123Handle handle(mpg123_new(nullptr, nullptr));
    if (!handle)
        return nullptr;
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | flags, 0.0);
    // All output formats are cleared, then every rate the library knows is allowed in mono and
    // stereo with only `encoding`, so decoding keeps the file's own rate and channels in the
    // sample type asked for.
    mpg123_format_none(handle.get());
    const long *rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, encoding);
    // On failure the handle is dropped here, and its deleter closes and frees it.
    if (mpg123_open(handle.get(), QFile::encodeName(path).constData()) != MPG123_OK)
        return nullptr;
    return handle;
}

} // namespace

std::vector<Tone> testTones(int channels, double amplitude)
{
    std::vector<Tone> tones;
    // Channel c plays 440 × (1 + c/2) Hz, so the channels play 440, 660, 880 and so on, and can be
    // told apart by pitch.
    for (int c = 0; c < channels; ++c)
        tones.push_back({440.0 * (1.0 + c / 2.0), amplitude});
    return tones;
}

Pcm tone(int rate, int channels, qint64 frames, double amplitude)
{
    const std::vector<Tone> tones = testTones(channels, amplitude);
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    pcm.samples.resize(size_t(frames) * size_t(channels));
    // Samples are interleaved frame by frame and scaled by 32767, so amplitude 1 peaks at ±32767.
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm.samples[size_t(i) * size_t(channels) + size_t(c)] = int16_t(
                std::lround(toneValue(tones[size_t(c)], i, rate) * 32767.0));
    return pcm;
}

bool writeWav(const QString &path, int format, int sampleRate, qint64 frames, const std::vector<Tone> &tones,
              const std::vector<int> &channelMap)
{
    const int channels = int(tones.size());
    SNDFILE *file = openForWriting(path, format, sampleRate, channels);
    if (!file)
        return false;
    if (!channelMap.empty())
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(channelMap.data()),
                   int(channelMap.size() * sizeof(int)));
    std::vector<double> block(4096 * size_t(channels));
    bool ok = true;
    // Writes blocks of at most 4096 frames, so 10000 frames go out as 4096, 4096 and 1808; a short
    // write stops the loop.
    for (qint64 start = 0; start < frames && ok; start += 4096) {
        const qint64 n = std::min<qint64>(4096, frames - start);
        for (qint64 i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block[size_t(i * channels + c)] = toneValue(tones[size_t(c)], start + i, sampleRate);
        ok = sf_writef_double(file, block.data(), n) == n;
    }
    // The file is closed even after a failed write; success needs both the writes and the close.
    return sf_close(file) == 0 && ok;
}

bool writeSineWav(const QString &path, int rate, int channels, double seconds, int format)
{
    // A format of 0 means 16-bit PCM WAV; the frame count is rounded, e.g. 0.5 s at 44100 Hz gives
    // 22050.
    return writeWav(path, format != 0 ? format : (SF_FORMAT_WAV | SF_FORMAT_PCM_16), rate,
                    qint64(std::llround(seconds * rate)), testTones(channels));
}

QByteArray toneWav(int rate, int channels, qint64 frames, int format)
{
    return bytesWritten(QStringLiteral("tone.wav"), [&](const QString &path) {
        return writeWav(path, format != 0 ? format : (SF_FORMAT_WAV | SF_FORMAT_PCM_16), rate, frames,
                        testTones(channels));
    });
}

QByteArray floatWav(int rate, int channels, const std::vector<float> &samples)
{
    return bytesWritten(QStringLiteral("float.wav"), [&](const QString &path) {
        SNDFILE *file = openForWriting(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, channels);
        if (!file)
            return false;
        // Written as they are: no normalisation, no clipping.
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
        // Frames are samples divided by channels; samples that do not fill a last frame are not
        // written.
        const sf_count_t frames = sf_count_t(samples.size()) / channels;
        const bool written = sf_writef_float(file, samples.data(), frames) == frames;
        return sf_close(file) == 0 && written;
    });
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
    // With no ID3 tag, the file begins with the first frame, or with the info frame when
    // xingHeader is set.
    lame_set_write_id3tag_automatic(gf, 0);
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
    // 1.25 × 4096 + 7200 gives 12320 bytes, room for the output of one chunk and for the final
    // flush.
    std::vector<unsigned char> buffer(size_t(1.25 * 4096 + 7200));
    bool ok = true;
    const qint64 frames = pcm.frames();
    for (qint64 at = 0; at < frames && ok; at += 4096) {
        const int count = int(std::min<qint64>(4096, frames - at));
        const int16_t *chunk = pcm.samples.data() + at * channels;
        // Mono passes the same samples as both left and right input; stereo passes them
        // interleaved.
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
        // The finished info frame overwrites the start of the file, where LAME first wrote it
        // blank.
        ok = size > 0 && size <= buffer.size() && out.seek(0)
            && out.write(reinterpret_cast<const char *>(buffer.data()), qint64(size)) == qint64(size);
    }
    result.ok = ok && out.flush();
    // Frame count, delay and padding are read from the encoder whether or not writing succeeded;
    // only ok tells.
    result.frames = lame_get_frameNum(gf);
    result.samples = frames;
    result.delay = lame_get_encoder_delay(gf);
    result.padding = lame_get_encoder_padding(gf);
    lame_close(gf);
    return result;
}

QByteArray toneMp3(int rate, int channels, double seconds, int kbps)
{
    return bytesWritten(QStringLiteral("tone.mp3"), [&](const QString &path) {
        return encodeSineMp3(path, rate, channels, seconds, kbps, false, true).ok;
    });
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
    // Each of the four size bytes carries 7 bits, high group first: 200 gives 0, 0, 1, 72, and
    // bits above 28 are lost.
    for (int shift = 21; shift >= 0; shift -= 7)
        header.append(char((size >> shift) & 0x7f));
    return header;
}

qsizetype frameHeaderAt(const QByteArray &mp3, qsizetype from)
{
    // Finds the first 0xFF followed by a byte with its top three bits set, i.e. eleven set bits in
    // a row. Any such pair counts, even inside audio or a tag; -1 when none, as for arrays shorter
    // than two bytes.
    for (qsizetype i = from; i + 1 < mp3.size(); ++i)
        if (uchar(mp3[i]) == 0xFF && (uchar(mp3[i + 1]) & 0xE0) == 0xE0)
            return i;
    return -1;
}

Pcm readSoundFile(const QString &path)
{
    Pcm pcm;
    const SoundFile in(path);
    if (!in.file)
        return pcm;
    pcm.rate = in.info.samplerate;
    pcm.channels = in.info.channels;
    // Room is made for the length the header gives, then cut to what was actually read.
    pcm.samples.resize(size_t(in.info.frames) * size_t(in.info.channels));
    const sf_count_t got = sf_readf_short(in.file, pcm.samples.data(), in.info.frames);
    pcm.samples.resize(size_t(got) * size_t(in.info.channels));
    return pcm;
}

std::vector<int16_t> readRaw16(const QString &path)
{
    const QByteArray bytes = fileBytes(path);
    // Takes the bytes in the machine's byte order; an odd last byte is dropped.
    std::vector<int16_t> samples(size_t(bytes.size()) / sizeof(int16_t));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(int16_t));
    return samples;
}

AudioFacts inspectMp3(const QString &path)
{
    AudioFacts facts;
    Mpg123Handle handle = openMpg123(path, MPG123_ENC_SIGNED_16);
    long rate = 0;
    int channels = 0, encoding = 0;
    // mpg123_scan reads the whole file, so the frame count is exact rather than estimated; ok
    // needs at least one frame.
    if (handle && mpg123_scan(handle.get()) == MPG123_OK
        && mpg123_getformat(handle.get(), &rate, &channels, &encoding) == MPG123_OK) {
        facts.frames = mpg123_framelength(handle.get());
        facts.rate = rate;
        facts.channels = channels;
        facts.ok = facts.frames > 0;
    }
    return facts;
}

AudioFacts inspectWav(const QString &path)
{
    AudioFacts facts;
    const SoundFile in(path);
    if (!in.file)
        return facts;
    // Rate, channels and length are filled even when the container is not WAV; only ok says
    // whether it is.
    facts.ok = (in.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    facts.rate = in.info.samplerate;
    facts.channels = in.info.channels;
    facts.frames = in.info.frames;
    return facts;
}

Reference referenceDecode(const QString &path, qint64 fromSample)
{
    // Damaged frames are passed over, as long as good ones follow.
    constexpr int MaxErrors = 100;
    Reference reference;
    // Pass 1: every frame, for the count and the bitrates.
    {
        Mpg123Handle handle = openMpg123(path, MPG123_ENC_SIGNED_16);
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
            // Errors are counted in a row: more than 100 consecutive failures return with ok still
            // false, and each good frame resets the count. A format change counts neither as an
            // error nor as a frame.
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT && ++errors > MaxErrors)
                return reference;
            if (result != MPG123_OK)
                continue;
            errors = 0;
            // Frames that gapless trimming leaves silent are passed over, so
            // count by their numbers.
            mpg123_frameinfo info{};
            mpg123_info(handle.get(), &info);
            bitrates += info.bitrate;
            ++decoded;
            // Frame numbers start at 0, so the last number plus one is the count, even when frames
            // in between were skipped.
            reference.frames = qint64(number) + 1;
            reference.samplesPerFrame = mpg123_spf(handle.get());
        }
        // The mean is over decoded frames only, each weighted equally.
        if (decoded > 0)
            reference.meanBitrate = bitrates / double(decoded);
    }
    // Pass 2: the audio itself, from `fromSample` on.
    Mpg123Handle handle = openMpg123(path, MPG123_ENC_SIGNED_16);
    if (!handle)
        return reference;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle.get(), &rate, &channels, &encoding) != MPG123_OK)
        return reference;
    reference.pcm.rate = int(rate);
    reference.pcm.channels = channels;
    // fromSample is an offset in samples per channel; a failed seek returns with ok false and no
    // audio.
    if (fromSample > 0 && mpg123_seek(handle.get(), off_t(fromSample), SEEK_SET) < 0)
        return reference;
    std::vector<unsigned char> buffer(64 * 1024);
    int errors = 0;
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(handle.get(), buffer.data(), buffer.size(), &done);
        const auto *samples = reinterpret_cast<const int16_t *>(buffer.data());
        // Each read's samples are kept before its result is looked at, because the last read can
        // bring audio together with MPG123_DONE.
        reference.pcm.samples.insert(reference.pcm.samples.end(), samples, samples + done / sizeof(int16_t));
        if (result == MPG123_DONE)
            break;
        if (result == MPG123_NEW_FORMAT) {
            // One sound file holds one format: the audio ends where it changes.
            mpg123_getformat(handle.get(), &rate, &channels, &encoding);
            // A change of rate or channel count ends the audio with ok set; a change that keeps
            // both is read past.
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

std::vector<float> FloatPcm::channel(int c) const
{
    std::vector<float> out;
    // Every channels-th sample from index c: in stereo, channel 1 takes indices 1, 3, 5 and so on.
    out.reserve(samples.size() / size_t(std::max(channels, 1)));
    for (size_t i = size_t(c); i < samples.size(); i += size_t(channels))
        out.push_back(samples[i]);
    return out;
}

FloatPcm decode(const QString &path)
{
    FloatPcm result;
    Mpg123Handle handle = openMpg123(path, MPG123_ENC_FLOAT_32);
    // Scanning first makes the frame count and length exact.
    if (!handle || mpg123_scan(handle.get()) != MPG123_OK)
        return result;
    result.audioFrames = long(mpg123_framelength(handle.get()));
    result.length = qint64(mpg123_length(handle.get()));
    int encoding = 0;
    if (mpg123_getformat(handle.get(), &result.sampleRate, &result.channels, &encoding) != MPG123_OK)
        return result;
    std::vector<float> buffer(16384);
    for (;;) {
        size_t bytes = 0;
        const int rc = mpg123_read(handle.get(), buffer.data(), buffer.size() * sizeof(float), &bytes);
        // Each read is kept even when it ends in an error, so a failed decode still returns the
        // audio before it, with ok false.
        result.samples.insert(result.samples.end(), buffer.begin(), buffer.begin() + long(bytes / sizeof(float)));
        if (rc == MPG123_DONE)
            break;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return result;
    }
    result.ok = true;
    return result;
}

Mp3Frames scanFrames(const QString &path)
{
    Mp3Frames result;
    // The info frame is ignored, so only audio frames are counted and their bitrates listed.
    Mpg123Handle handle = openMpg123(path, MPG123_ENC_FLOAT_32, MPG123_IGNORE_INFOFRAME);
    if (!handle)
        return result;
    for (;;) {
        const int rc = mpg123_framebyframe_next(handle.get());
        if (rc == MPG123_DONE)
            break;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return result;
        mpg123_frameinfo2 info{};
        mpg123_info2(handle.get(), &info);
        // Once any frame is not MPEG-1 Layer III, the flag stays false; sampleRate ends as the
        // last frame's rate.
        result.allMpeg1Layer3 = result.allMpeg1Layer3 && info.version == MPG123_1_0 && info.layer == 3;
        result.bitratesKbps.push_back(info.bitrate);
        result.sampleRate = info.rate;
        ++result.frames;
    }
    result.ok = true;
    return result;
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

double energyAt(const std::vector<float> &x, size_t begin, size_t end, double sampleRate, double frequency)
{
    // Runs the Goertzel recurrence; the result is the unnormalised squared magnitude of
    // `frequency` over [begin, end), so longer ranges give larger values.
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
    // Every step from `from` to `to` is tried, and the strict > keeps the lowest frequency among
    // equal energies; 400 to 500 in steps of 10 tries 11 frequencies.
    for (double f = from; f <= to; f += step) {
        const double e = energyAt(x, begin, end, sampleRate, f);
        if (e > bestEnergy) {
            bestEnergy = e;
            best = f;
        }
    }
    return best;
}

} // namespace testaudio
