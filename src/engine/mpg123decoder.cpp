#include "engine/mpg123decoder.h"

#include "engine/bufferedfilesource.h"

#include "core/resampler.h"
#include "fileio/inputfile.h"

#include <QFile>
#include <QFileInfo>

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int MaxErrorRun = 10;

// A sample of full scale 1.0 as a 16-bit one, rounded and clipped.
int16_t toInt16(float value)
{
    const float scaled = value * 32768.0f;
    return int16_t(std::lrint(scaled < -32768.0f ? -32768.0f : (scaled > 32767.0f ? 32767.0f : scaled)));
}

// `frames` samples per channel of `in`, which has `from` channels, into `out`
// with `to` channels (mono copied to both sides, or stereo mixed to one), each
// value through `convert`. One loop for each case, as it runs for every sample.
template <typename Out, typename Convert>
void convertChannels(const int16_t *in, size_t frames, int from, int to, Out *out, Convert convert)
{
    if (from == to) {
        const size_t values = frames * size_t(to);
        for (size_t i = 0; i < values; ++i)
            out[i] = convert(float(in[i]));
    } else if (from == 1) {
        for (size_t f = 0; f < frames; ++f) {
            const Out value = convert(float(in[f]));
            out[2 * f] = value;
            out[2 * f + 1] = value;
        }
    } else {
        for (size_t f = 0; f < frames; ++f)
            out[f] = convert((float(in[2 * f]) + float(in[2 * f + 1])) * 0.5f);
    }
}

QString cutShort()
{
    return QStringLiteral("the file was cut short while it was read");
}

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// Opens `path` for reading, or says in plain words why it cannot be.
std::unique_ptr<BufferedFileSource> openSource(const QString &path, QString *reason)
{
    if (path.isEmpty()) {
        *reason = QStringLiteral("no file was chosen");
        return nullptr;
    }
    const int fd = InputFile::open(path, reason);
    if (fd < 0)
        return nullptr;
    // Not make_unique: that would zero the 64 KiB buffer, which the first read fills anyway.
    std::unique_ptr<BufferedFileSource> source(new BufferedFileSource);
    source->fd = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *reason = QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    if (info.st_size == 0) {
        *reason = QStringLiteral("the file is empty");
        return nullptr;
    }
    source->size = info.st_size;
    source->wholeSize = info.st_size;
    return source;
}

} // namespace

namespace {

// A libmpg123 handle carries some 100 KB of tables and buffers that it clears
// when made. A player opens file after file, so the last handle let go on a
// thread is kept for the next open there; every open sets all it uses anew.
struct SpareHandle {
    mpg123_handle *handle = nullptr;
    ~SpareHandle() { mpg123_delete(handle); }
};
thread_local SpareHandle spareHandle;

mpg123_handle *takeHandle(int *error)
{
    if (mpg123_handle *handle = std::exchange(spareHandle.handle, nullptr))
        return handle;
    return mpg123_new(nullptr, error);
}

} // namespace

void Mpg123Decoder::HandleDeleter::operator()(mpg123_handle_struct *handle) const
{
    mpg123_close(handle);
    if (!spareHandle.handle)
        spareHandle.handle = handle;
    else
        mpg123_delete(handle);
}

Mpg123Decoder::~Mpg123Decoder() = default;

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::open(const QString &path, QString *reason)
{
    initLibrary();
    std::unique_ptr<Mpg123Decoder> decoder(new Mpg123Decoder);
    decoder->m_source = openSource(path, reason);
    if (!decoder->m_source)
        return nullptr;

    int error = MPG123_OK;
    decoder->m_handle.reset(takeHandle(&error));
    mpg123_handle *mh = decoder->m_handle.get();
    if (!mh) {
        *reason = QStringLiteral("the MP3 decoder could not start (%1)").arg(QString::fromUtf8(mpg123_plain_strerror(error)));
        return nullptr;
    }
    if (!configureHandle(mh, true)) {
        *reason = QStringLiteral("the MP3 decoder cannot read it");
        return nullptr;
    }
    if (decoder->openStream(reason) && decoder->findAudioStart(reason) && decoder->scanAndDescribe(reason))
        return decoder;
    // libmpg123 takes a frame for audio once the next frame's header confirms
    // it, which a stream of one frame does not have. Such a stream is tried
    // once more without that check, and taken when it is just that one frame,
    // from the start of the audio to the end of the file (or an ID3v1 tag).
    const QString firstReason = *reason;
    decoder->m_source->rebase(0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0.0);
    mpg123_param(mh, MPG123_RESYNC_LIMIT, long(MaxLeadingBytes), 0.0);
    if (decoder->openStream(reason) && decoder->findAudioStart(reason) && decoder->scanAndDescribe(reason)
        && decoder->m_frameCount == 1 && decoder->oneFrameToTheEnd())
        return decoder;
    *reason = firstReason;
    return nullptr;
}

// Quiet: damaged input is reported through results, never on stderr. Tags
// are the tag reader's business, so ID3v2 is skipped unparsed. The first frame
// is searched for through up to MaxLeadingBytes of other data; past the start,
// findAudioStart() lifts the limit. Every rate and channel count is taken as
// it comes, in 16-bit samples.
bool Mpg123Decoder::configureHandle(mpg123_handle_struct *mh, bool gapless)
{
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
    mpg123_param(mh, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_NO_READAHEAD, 0.0); // a kept handle may have it from a last try
    mpg123_param(mh, MPG123_RESYNC_LIMIT, long(MaxLeadingBytes), 0.0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    return mpg123_replace_reader_handle(mh, &BufferedFileSource::readCallback, &BufferedFileSource::seekCallback,
                                        nullptr) == MPG123_OK;
}

Mpg123Decoder::Layout Mpg123Decoder::layout() const
{
    Layout layout;
    layout.fd = m_source->fd;
    layout.streamStart = m_source->base;
    layout.fileSize = m_source->wholeSize;
    layout.leadingSamples = m_leadingSamples;
    layout.regular = m_regular;
    return layout;
}

// Opens the stream from the source's base and takes the format of its first frame.
bool Mpg123Decoder::openStream(QString *reason)
{
    mpg123_handle *mh = m_handle.get();
    mpg123_close(mh);
    m_source->position = 0;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_open_handle(mh, m_source.get()) != MPG123_OK) {
        *reason = QStringLiteral("the MP3 decoder cannot read it");
        return false;
    }
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 || channels > 2) {
        *reason = QStringLiteral("no MPEG audio was found in it");
        return false;
    }
    m_rate = int(rate);
    m_channels = channels;
    return true;
}

// Other data can look like a frame header now and then; audio is where
// AgreeingFrames frames in a row keep one format and each begins where the one
// before ended (or where a short file's frames all do, to its end). When the
// first frames found are not the start of such a run, the stream is reopened
// at the run, so that its format is the audio's.
bool Mpg123Decoder::findAudioStart(QString *reason)
{
    mpg123_handle *mh = m_handle.get();
    long rate = m_rate;
    int channels = m_channels;
    int encoding = 0;
    off_t firstStart = -1;
    off_t runStart = -1;
    off_t lastEnd = -1;
    int agreeing = 0;
    int errors = 0;
    bool found = false;
    for (;;) {
        off_t number = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(mh, &number, &audio, &bytes);
        if (result == MPG123_DONE) {
            // A short file: frames that agree all the way to its end.
            found = agreeing > 0 && runStart == firstStart;
            break;
        }
        if (result == MPG123_NEW_FORMAT) {
            mpg123_getformat(mh, &rate, &channels, &encoding);
            agreeing = 0;
            continue;
        }
        if (result != MPG123_OK) {
            agreeing = 0;
            if (++errors > MaxErrorRun)
                break;
            continue;
        }
        const off_t start = mpg123_framepos(mh);
        if (firstStart < 0)
            firstStart = start;
        if (agreeing > 0 && start != lastEnd)
            agreeing = 0;
        if (agreeing == 0) {
            if (start - firstStart > MaxLeadingBytes)
                break;
            runStart = start;
            m_rate = int(rate);
            m_channels = channels;
        }
        lastEnd = mpg123_tell_stream(mh);
        if (++agreeing >= AgreeingFrames) {
            found = true;
            break;
        }
    }
    if (!found || rate <= 0 || channels < 1 || channels > 2) {
        *reason = QStringLiteral("no MPEG audio was found in it");
        return false;
    }
    m_firstRunEnd = m_source->base + lastEnd;
    if (runStart != firstStart) {
        m_source->rebase(m_source->base + runStart);
        if (!openStream(reason))
            return false;
    }
    // Damage further on is passed over however long it is, as the scan does.
    mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0.0);
    return true;
}

// Whether the one frame found ends where the file does, or where an ID3v1
// tag (128 bytes from "TAG") begins.
bool Mpg123Decoder::oneFrameToTheEnd() const
{
    const off_t after = m_source->wholeSize - m_firstRunEnd;
    if (after == 0)
        return true;
    if (after != 128)
        return false;
    char tag[3] = {};
    return ::pread(m_source->fd, tag, sizeof tag, m_firstRunEnd) == 3 && std::memcmp(tag, "TAG", 3) == 0;
}

bool Mpg123Decoder::scanAndDescribe(QString *reason)
{
    mpg123_handle *mh = m_handle.get();
    const QString noAudio = QStringLiteral("no MPEG audio was found in it");
    if (!openStream(reason))
        return false;
    // What the Xing/LAME header says, before the scan counts the frames.
    const qint64 headerFrames = mpg123_framelength(mh);
    const qint64 headerSamples = mpg123_length(mh);
    long encoderDelay = -1;
    long decoderDelay = -1;
    double unusedValue = 0.0;
    mpg123_getstate(mh, MPG123_ENC_DELAY, &encoderDelay, &unusedValue);
    mpg123_getstate(mh, MPG123_DEC_DELAY, &decoderDelay, &unusedValue);
    if (mpg123_scan(mh) != MPG123_OK) {
        *reason = noAudio;
        return false;
    }
    m_frameCount = std::max<qint64>(0, mpg123_framelength(mh));
    m_sampleCount = std::max<qint64>(0, mpg123_length(mh));
    m_samplesPerFrame = mpg123_spf(mh);
    // A file cut short behind its header holds fewer frames than the header
    // counts. The scan then counts every sample of the frames there, but
    // reading trims the encoder and decoder delay from the start as the header
    // says, and never reaches the end the header's padding applies to: the
    // samples are those of the frames present, less the delay, as mpg123 -w
    // writes them.
    if (encoderDelay >= 0 && decoderDelay >= 0 && headerFrames > m_frameCount && m_samplesPerFrame > 0) {
        const qint64 present = m_frameCount * m_samplesPerFrame - encoderDelay - decoderDelay;
        m_sampleCount = std::clamp<qint64>(present, 0, std::max<qint64>(headerSamples, 0));
    }
    if (m_frameCount <= 0 || m_sampleCount <= 0 || m_samplesPerFrame <= 0 || m_frameCount > INT32_MAX) {
        *reason = noAudio;
        return false;
    }

    // The average bitrate from the byte offsets the scan indexed: bytes over
    // the frames between the first and the last indexed frame.
    off_t *offsets = nullptr;
    off_t step = 0;
    size_t fill = 0;
    double kbps = 0.0;
    if (mpg123_index(mh, &offsets, &step, &fill) == MPG123_OK && fill >= 2 && step > 0) {
        const double bytes = double(offsets[fill - 1] - offsets[0]);
        const double seconds = double(fill - 1) * double(step) * m_samplesPerFrame / m_rate;
        if (seconds > 0.0)
            kbps = bytes * 8.0 / seconds / 1000.0;
    }
    if (kbps <= 0.0) {
        mpg123_frameinfo info {};
        if (mpg123_info(mh, &info) == MPG123_OK)
            kbps = info.bitrate;
    }
    m_bitrate = int(std::lround(kbps));
    if (mpg123_index(mh, &offsets, &step, &fill) == MPG123_OK && fill > 0) {
        m_index.assign(offsets, offsets + fill);
        m_indexStep = step;
    }
    // Only a stream whose frame headers change needs counting again.
    long stitched = 0;
    double unused = 0.0;
    if (mpg123_getstate(mh, MPG123_FRANKENSTEIN, &stitched, &unused) == MPG123_OK && stitched != 0)
        countConvertedSamples();
    // Reading trims the delay off the start and the padding off the end of
    // the frames' samples, when the header tells them (layout()).
    const qint64 frameSamples = m_frameCount * m_samplesPerFrame;
    if (encoderDelay >= 0 && decoderDelay >= 0) {
        m_leadingSamples = encoderDelay + decoderDelay;
        m_regular = headerFrames == m_frameCount && m_leadingSamples + m_sampleCount <= frameSamples;
    } else {
        m_leadingSamples = 0;
        m_regular = m_sampleCount == frameSamples;
    }
    m_regular = m_regular && stitched == 0 && m_source->base == 0;
    return restart();
}

// The scan counts every frame it finds, at the frame's own rate. Reading
// converts stretches of another format to the first one's, and passes over
// stretches too short to be audio (other data that looks like a frame or two
// of some other format): see decodeNextFrame(). So in a stream whose format
// changes, the frames are walked once more to count the samples as reading
// will put them out.
void Mpg123Decoder::countConvertedSamples()
{
    if (!restart())
        return;
    m_atStart = false; // the walk below reads the stream
    mpg123_handle *mh = m_handle.get();
    struct Format {
        long rate;
        int channels;
        bool operator==(const Format &) const = default;
    };
    const Format output {m_rate, m_channels};
    Format accepted = output; // the format reading converts from
    Format current = output;  // the format of the frames now
    // The first frame was read when the stream opened; the walk goes on from the next.
    qint64 samples = m_samplesPerFrame; // of the current stretch
    int frames = 1;
    qint64 rawTotal = 0;      // every frame, at its own rate, as the scan counted
    qint64 converted = 0;
    qint64 junkFrames = 0;
    int errors = 0;
    const auto endStretch = [&] {
        if (!(current == accepted) && frames >= AgreeingFrames)
            accepted = current;
        if (current == accepted)
            converted += accepted.rate == m_rate ? samples : Resampler::outputFrames(samples, int(accepted.rate), m_rate);
        else
            junkFrames += frames;
        rawTotal += samples;
        samples = 0;
        frames = 0;
    };
    for (;;) {
        const int result = mpg123_framebyframe_next(mh);
        if (result == MPG123_DONE)
            break;
        if (result == MPG123_NEW_FORMAT) {
            endStretch();
            int encoding = 0;
            mpg123_getformat(mh, &current.rate, &current.channels, &encoding);
        } else if (result != MPG123_OK) {
            if (++errors > MaxErrorRun)
                return;
            continue;
        }
        errors = 0;
        samples += mpg123_spf(mh);
        ++frames;
    }
    endStretch();
    // Less what gapless reading trims (encoder delay and padding): the
    // difference between every frame's samples and the scan's count.
    m_sampleCount = std::max<qint64>(1, converted - std::max<qint64>(0, rawTotal - m_sampleCount));
    m_frameCount = std::max<qint64>(1, m_frameCount - junkFrames);
}

// Opens the stream afresh, keeping what the scan learnt. Seeking back to the
// start is not quite the same: it leaves traces in the decoder's state (the odd
// sample of an MPEG-2 file one step off), while a fresh start decodes exactly
// as any other libmpg123 program does.
bool Mpg123Decoder::restart()
{
    if (m_atStart)
        return true; // freshly opened at the start: nothing to do
    mpg123_handle *mh = m_handle.get();
    const int rate = m_rate;
    const int channels = m_channels;
    QString reason;
    if (!openStream(&reason) || m_rate != rate || m_channels != channels) {
        m_rate = rate;
        m_channels = channels;
        m_failure = m_source->truncated ? cutShort() : QStringLiteral("it cannot be read from the start");
        return false;
    }
    if (!m_index.empty())
        mpg123_set_index(mh, m_index.data(), m_indexStep, m_index.size());
    m_inputRate = m_rate;
    m_inputChannels = m_channels;
    resetReading(0);
    m_skipped.store(0, std::memory_order_relaxed);
    m_atStart = true;
    return true;
}

void Mpg123Decoder::resetReading(qint64 position)
{
    m_position = position;
    m_streamEnded = false;
    m_errorRun = 0;
    m_lastFrameEnd = -1;
    m_failure.clear();
    m_pending.clear();
    m_pendingAt = 0;
    m_resampler.reset();
    dropCandidate(false);
    const int rate = m_inputRate;
    m_inputRate = 0; // makes setInputFormat start a fresh resampler where one is needed
    setInputFormat(rate, m_inputChannels);
    m_decodingRate = m_inputRate;
    m_decodingChannels = m_inputChannels;
}

void Mpg123Decoder::dropCandidate(bool skipped)
{
    if (skipped && m_candidateBytes > 0)
        m_skipped.fetch_add(m_candidateBytes, std::memory_order_relaxed);
    m_candidate.clear();
    m_candidateFrames = 0;
    m_candidateBytes = 0;
}

void Mpg123Decoder::setInputFormat(int rate, int channels)
{
    if (rate == m_inputRate && channels == m_inputChannels)
        return;
    drainResampler();
    m_inputRate = rate;
    m_inputChannels = channels;
    if (rate != m_rate) {
        QString reason;
        m_resampler = Resampler::create(rate, m_rate, m_channels, &reason);
    }
}

void Mpg123Decoder::drainResampler()
{
    if (!m_resampler)
        return;
    constexpr qint64 Capacity = 4096;
    m_floatOut.resize(size_t(Capacity) * size_t(m_channels));
    for (;;) {
        const qint64 made = m_resampler->drain(m_floatOut.data(), Capacity);
        if (made <= 0)
            break;
        appendResampled(made);
    }
    m_resampler.reset();
}

// Makes room for `frames` more samples per channel at the end of m_pending
// and answers where they go. Written in place rather than pushed one by one:
// a conversion handles every sample of the stream.
int16_t *Mpg123Decoder::growPending(size_t frames)
{
    const size_t at = m_pending.size();
    m_pending.resize(at + frames * size_t(m_channels));
    return m_pending.data() + at;
}

// Appends the first `frames` samples per channel of m_floatOut, the
// resampler's output, as 16-bit samples.
void Mpg123Decoder::appendResampled(qint64 frames)
{
    if (frames <= 0)
        return;
    const size_t values = size_t(frames) * size_t(m_channels);
    int16_t *out = growPending(size_t(frames));
    const float *in = m_floatOut.data();
    for (size_t i = 0; i < values; ++i)
        out[i] = toInt16(in[i]);
}

// Puts one decoded frame, in the input format, into m_pending in the output format.
void Mpg123Decoder::takeFrame(const unsigned char *audio, size_t bytes)
{
    const auto *in = reinterpret_cast<const int16_t *>(audio);
    const size_t frames = bytes / (sizeof(int16_t) * size_t(m_inputChannels));
    if (frames == 0)
        return;
    if (m_inputRate == m_rate && m_inputChannels == m_channels) {
        m_pending.insert(m_pending.end(), in, in + frames * size_t(m_channels));
        return;
    }
    // The channels first, then the rate.
    if (!m_resampler) {
        convertChannels(in, frames, m_inputChannels, m_channels, growPending(frames),
                        [](float value) { return int16_t(std::lrint(value)); });
        return;
    }
    m_floatIn.resize(frames * size_t(m_channels));
    convertChannels(in, frames, m_inputChannels, m_channels, m_floatIn.data(),
                    [](float value) { return value / 32768.0f; });
    constexpr qint64 Capacity = 4096;
    m_floatOut.resize(size_t(Capacity) * size_t(m_channels));
    qint64 taken = 0;
    while (taken < qint64(frames)) {
        qint64 consumed = 0;
        const qint64 made = m_resampler->process(m_floatIn.data() + taken * m_channels, qint64(frames) - taken, &consumed,
                                                 m_floatOut.data(), Capacity);
        appendResampled(made);
        taken += consumed;
        if (consumed == 0 && made == 0)
            break;
    }
}

// Decodes the next frame into m_pending, or notes the end of the stream.
// Answers false when reading cannot go on.
bool Mpg123Decoder::decodeNextFrame(QString *failure)
{
    mpg123_handle *mh = m_handle.get();
    off_t number = 0;
    unsigned char *audio = nullptr;
    size_t bytes = 0;
    const int result = mpg123_decode_frame(mh, &number, &audio, &bytes);
    if (result == MPG123_OK) {
        m_errorRun = 0;
        const off_t start = mpg123_framepos(mh);
        if (m_lastFrameEnd >= 0 && start > m_lastFrameEnd)
            m_skipped.fetch_add(qint64(start - m_lastFrameEnd), std::memory_order_relaxed);
        m_lastFrameEnd = mpg123_tell_stream(mh);
        if (m_decodingRate == m_inputRate && m_decodingChannels == m_inputChannels) {
            takeFrame(audio, bytes);
            return true;
        }
        // Frames of another format count as audio once AgreeingFrames of them
        // have come in a row; until then they wait here.
        m_candidate.insert(m_candidate.end(), audio, audio + bytes);
        m_candidateBytes += qint64(m_lastFrameEnd - start);
        if (++m_candidateFrames >= AgreeingFrames) {
            setInputFormat(m_decodingRate, m_decodingChannels);
            takeFrame(m_candidate.data(), m_candidate.size());
            dropCandidate(false);
        }
        return true;
    }
    if (result == MPG123_NEW_FORMAT) {
        // Another change before the frames of the last one agreed: they were not audio.
        dropCandidate(true);
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK && rate > 0 && channels >= 1 && channels <= 2) {
            m_decodingRate = int(rate);
            m_decodingChannels = channels;
        }
        return true;
    }
    if (result == MPG123_DONE) {
        dropCandidate(true);
        drainResampler();
        m_streamEnded = true;
        return true;
    }
    if (m_source->truncated) {
        *failure = cutShort();
        return false;
    }
    if (++m_errorRun > MaxErrorRun) {
        *failure = QStringLiteral("its audio cannot be decoded (%1)").arg(QString::fromUtf8(mpg123_strerror(mh)));
        return false;
    }
    return true;
}

qint64 Mpg123Decoder::read(int16_t *out, qint64 maxSamples, ReadStatus *status)
{
    m_atStart = false;
    const size_t channels = size_t(m_channels);
    qint64 written = 0;
    *status = ReadStatus::More;
    while (written < maxSamples) {
        const qint64 left = m_sampleCount - m_position;
        if (left <= 0) {
            *status = ReadStatus::End;
            break;
        }
        const qint64 wanted = std::min(left, maxSamples - written);
        const qint64 pending = qint64((m_pending.size() - m_pendingAt) / channels);
        if (pending > 0) {
            const qint64 count = std::min(pending, wanted);
            std::memcpy(out + size_t(written) * channels, m_pending.data() + m_pendingAt,
                        size_t(count) * channels * sizeof(int16_t));
            m_pendingAt += size_t(count) * channels;
            if (m_pendingAt == m_pending.size()) {
                m_pending.clear();
                m_pendingAt = 0;
            }
            written += count;
            m_position += count;
            continue;
        }
        if (m_streamEnded) {
            if (m_source->truncated) {
                m_failure = cutShort();
                *status = ReadStatus::Failed;
                break;
            }
            // The stream's conversions came out a little shorter than the
            // count: silence makes up the difference.
            std::fill_n(out + size_t(written) * channels, size_t(wanted) * channels, int16_t(0));
            written += wanted;
            m_position += wanted;
            continue;
        }
        QString failure;
        if (!decodeNextFrame(&failure)) {
            m_failure = failure;
            *status = ReadStatus::Failed;
            break;
        }
    }
    if (*status == ReadStatus::More && m_position >= m_sampleCount)
        *status = ReadStatus::End;
    return written;
}

bool Mpg123Decoder::seekToSample(qint64 sample)
{
    if (sample <= 0)
        return restart();
    sample = std::min(sample, m_sampleCount);
    m_atStart = false;
    resetReading(sample);
    return mpg123_seek(m_handle.get(), off_t(sample), SEEK_SET) >= 0;
}
