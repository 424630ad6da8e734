// Mpg123Decoder's opening scan: where the audio starts in the file, how many
// frames and samples it holds, its bitrate, and the index of frame offsets
// that seeking uses.

#include "engine/mpg123decoder.h"

#include "engine/bufferedfilesource.h"
#include "engine/gaplesstrim.h"
#include "engine/mpegframes.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {

// The first run of agreeing frames in a stream (see findAudioStart()), in
// bytes from the stream's start.
struct AudioRun {
    bool found = false;
    off_t firstStart = -1; // the first frame decoded
    off_t start = -1;
    off_t end = -1; // the byte after the run's last frame
    long rate = 0;  // the run's format
    int channels = 0;
    long lastRate = 0; // the format of the last frame decoded
    int lastChannels = 0;
};

AudioRun findAgreeingRun(mpg123_handle *mh, long rate, int channels, int maxErrorRun)
{
    AudioRun run;
    int encoding = 0;
    int agreeing = 0;
    int errors = 0;
    for (;;) {
        off_t number = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(mh, &number, &audio, &bytes);
        if (result == MPG123_DONE) {
            // A short file: frames that agree all the way to its end.
            run.found = agreeing > 0 && run.start == run.firstStart;
            break;
        }
        if (result == MPG123_NEW_FORMAT) {
            mpg123_getformat(mh, &rate, &channels, &encoding);
            agreeing = 0;
            continue;
        }
        if (result != MPG123_OK) {
            agreeing = 0;
            if (++errors > maxErrorRun)
                break;
            continue;
        }
        const off_t start = mpg123_framepos(mh);
        if (run.firstStart < 0)
            run.firstStart = start;
        if (agreeing > 0 && start != run.end)
            agreeing = 0;
        if (agreeing == 0) {
            if (start - run.firstStart > Mpg123Decoder::MaxLeadingBytes)
                break;
            run.start = start;
            run.rate = rate;
            run.channels = channels;
        }
        run.end = mpg123_tell_stream(mh);
        if (++agreeing >= Mpg123Decoder::AgreeingFrames) {
            run.found = true;
            break;
        }
    }
    run.lastRate = rate;
    run.lastChannels = channels;
    return run;
}

// The average bitrate in kbit/s from the byte offsets the scan indexed: bytes
// over the frames between the first and the last indexed frame; or the first
// frame's bitrate when the index is too short to tell.
int indexedBitrate(mpg123_handle *mh, int samplesPerFrame, int rate)
{
    off_t *offsets = nullptr;
    off_t step = 0;
    size_t fill = 0;
    double kbps = 0.0;
    if (mpg123_index(mh, &offsets, &step, &fill) == MPG123_OK && fill >= 2 && step > 0) {
        const double bytes = double(offsets[fill - 1] - offsets[0]);
        const double seconds = double(fill - 1) * double(step) * samplesPerFrame / rate;
        if (seconds > 0.0)
            kbps = bytes * 8.0 / seconds / 1000.0;
    }
    if (kbps <= 0.0) {
        mpg123_frameinfo info{};
        if (mpg123_info(mh, &info) == MPG123_OK)
            kbps = info.bitrate;
    }
    return int(std::lround(kbps));
}

} // namespace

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
    const AudioRun run = findAgreeingRun(mh, m_rate, m_channels, MaxErrorRun);
    if (!run.found || run.lastRate <= 0 || run.lastChannels < 1 || run.lastChannels > 2) {
        *reason = QStringLiteral("no MPEG audio was found in it");
        return false;
    }
    m_rate = int(run.rate);
    m_channels = run.channels;
    m_firstRunEnd = m_source->base + run.end;
    if (run.start != run.firstStart) {
        m_source->rebase(m_source->base + run.start);
        if (!openStream(reason))
            return false;
    }
    // Damage further on is passed over however long it is, as the scan does.
    mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0.0);
    return true;
}

// Whether the one frame found ends where the file does, or where an ID3v1 tag begins.
bool Mpg123Decoder::oneFrameToTheEnd() const
{
    const off_t after = m_source->wholeSize - m_firstRunEnd;
    if (after == 0)
        return true;
    if (after != mpegframes::Id3v1Bytes)
        return false;
    unsigned char tag[3] = {};
    return ::pread(m_source->fd, tag, sizeof tag, m_firstRunEnd) == 3 && mpegframes::isId3v1Start(tag);
}

bool Mpg123Decoder::scanAndDescribe(QString *reason)
{
    mpg123_handle *mh = m_handle.get();
    const QString noAudio = QStringLiteral("no MPEG audio was found in it");
    if (!openStream(reason))
        return false;
    // What the Xing/LAME header says, before the scan counts the frames.
    const GaplessTrim trim = GaplessTrim::read(mh);
    if (mpg123_scan(mh) != MPG123_OK) {
        *reason = noAudio;
        return false;
    }
    m_frameCount = std::max<qint64>(0, mpg123_framelength(mh));
    m_samplesPerFrame = mpg123_spf(mh);
    m_sampleCount = trim.sampleCount(m_frameCount, m_samplesPerFrame, std::max<qint64>(0, mpg123_length(mh)));
    if (m_frameCount <= 0 || m_sampleCount <= 0 || m_samplesPerFrame <= 0 || m_frameCount > INT32_MAX) {
        *reason = noAudio;
        return false;
    }
    m_bitrate = indexedBitrate(mh, m_samplesPerFrame, m_rate);
    off_t *offsets = nullptr;
    off_t step = 0;
    size_t fill = 0;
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
    m_leadingSamples = trim.leadingSamples();
    m_regular = trim.fitsFrames(m_frameCount, m_samplesPerFrame, m_sampleCount) && stitched == 0 && m_source->base == 0;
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
    StretchCount count(StretchCount::Format{m_rate, m_channels}, m_samplesPerFrame, AgreeingFrames);
    int errors = 0;
    for (;;) {
        const int result = mpg123_framebyframe_next(mh);
        if (result == MPG123_DONE)
            break;
        if (result == MPG123_NEW_FORMAT) {
            StretchCount::Format format = count.current();
            int encoding = 0;
            mpg123_getformat(mh, &format.rate, &format.channels, &encoding);
            count.newFormat(format);
        } else if (result != MPG123_OK) {
            if (++errors > MaxErrorRun)
                return;
            continue;
        }
        errors = 0;
        count.frame(mpg123_spf(mh));
    }
    count.end();
    // Less what gapless reading trims (encoder delay and padding): the
    // difference between every frame's samples and the scan's count.
    m_sampleCount = count.sampleCount(m_sampleCount);
    m_frameCount = std::max<qint64>(1, m_frameCount - count.junkFrames());
}
