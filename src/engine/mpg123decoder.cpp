#include "engine/mpg123decoder.h"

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

// The file as libmpg123 reads it. The library reads a frame header, then the
// frame, then skips or reads on; through a plain descriptor each of those is a
// system call, which makes the opening scan of an hour-long file take 0.4 s.
// Reading through a 64 KiB buffer with pread brings it down to a few ms.
struct BufferedFileSource {
    int fd = -1;
    off_t size = 0;
    off_t position = 0;
    off_t bufferStart = 0;
    size_t bufferFill = 0;
    unsigned char buffer[64 * 1024];

    ~BufferedFileSource()
    {
        if (fd >= 0)
            ::close(fd);
    }

    mpg123_ssize_t read(void *out, size_t count)
    {
        auto *dest = static_cast<unsigned char *>(out);
        size_t done = 0;
        while (done < count) {
            if (position >= bufferStart && position < bufferStart + off_t(bufferFill)) {
                const size_t offset = size_t(position - bufferStart);
                const size_t chunk = std::min(count - done, bufferFill - offset);
                std::memcpy(dest + done, buffer + offset, chunk);
                done += chunk;
                position += off_t(chunk);
                continue;
            }
            ssize_t got;
            do {
                got = ::pread(fd, buffer, sizeof buffer, position);
            } while (got < 0 && errno == EINTR);
            if (got < 0)
                return done > 0 ? mpg123_ssize_t(done) : -1;
            if (got == 0)
                break;
            bufferStart = position;
            bufferFill = size_t(got);
        }
        return mpg123_ssize_t(done);
    }

    off_t seek(off_t offset, int whence)
    {
        off_t target = offset;
        if (whence == SEEK_CUR)
            target += position;
        else if (whence == SEEK_END)
            target += size;
        else if (whence != SEEK_SET)
            return -1;
        if (target < 0) {
            errno = EINVAL;
            return -1;
        }
        position = target;
        return position;
    }

    static mpg123_ssize_t readCallback(void *self, void *out, size_t count)
    {
        return static_cast<BufferedFileSource *>(self)->read(out, count);
    }
    static off_t seekCallback(void *self, off_t offset, int whence)
    {
        return static_cast<BufferedFileSource *>(self)->seek(offset, whence);
    }
};

namespace {

constexpr int MaxErrorRun = 10;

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
    auto source = std::make_unique<BufferedFileSource>();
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
    return source;
}

} // namespace

void Mpg123Decoder::HandleDeleter::operator()(mpg123_handle_struct *handle) const
{
    mpg123_close(handle);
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
    decoder->m_handle.reset(mpg123_new(nullptr, &error));
    mpg123_handle *mh = decoder->m_handle.get();
    if (!mh) {
        *reason = QStringLiteral("the MP3 decoder could not start (%1)").arg(QString::fromUtf8(mpg123_plain_strerror(error)));
        return nullptr;
    }
    // Quiet: damaged input is reported through results, never on stderr. Tags
    // are the tag reader's business, so ID3v2 is skipped unparsed. Garbage of up
    // to 64 KiB before the first frame is searched through.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2, 0.0);
    mpg123_param(mh, MPG123_RESYNC_LIMIT, 64 * 1024, 0.0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    if (mpg123_replace_reader_handle(mh, &BufferedFileSource::readCallback, &BufferedFileSource::seekCallback, nullptr) != MPG123_OK
        || mpg123_open_handle(mh, decoder->m_source.get()) != MPG123_OK) {
        *reason = QStringLiteral("the MP3 decoder cannot read it");
        return nullptr;
    }
    if (!decoder->scanAndDescribe(reason))
        return nullptr;
    return decoder;
}

bool Mpg123Decoder::scanAndDescribe(QString *reason)
{
    mpg123_handle *mh = m_handle.get();
    const QString noAudio = QStringLiteral("no MPEG audio was found in it");
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 || channels > 2) {
        *reason = noAudio;
        return false;
    }
    if (mpg123_scan(mh) != MPG123_OK) {
        *reason = noAudio;
        return false;
    }
    m_frameCount = std::max<qint64>(0, mpg123_framelength(mh));
    m_sampleCount = std::max<qint64>(0, mpg123_length(mh));
    m_samplesPerFrame = mpg123_spf(mh);
    if (m_frameCount <= 0 || m_sampleCount <= 0 || m_samplesPerFrame <= 0 || m_frameCount > INT32_MAX) {
        *reason = noAudio;
        return false;
    }
    m_rate = int(rate);
    m_channels = channels;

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
    return restart();
}

// Opens the stream afresh, keeping what the scan learnt. Seeking back to the
// start is not quite the same: it leaves traces in the decoder's state (the odd
// sample of an MPEG-2 file one step off), while a fresh start decodes exactly
// as any other libmpg123 program does.
bool Mpg123Decoder::restart()
{
    mpg123_handle *mh = m_handle.get();
    m_errorRun = 0;
    mpg123_close(mh);
    m_source->position = 0;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_open_handle(mh, m_source.get()) != MPG123_OK || mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK
        || rate != m_rate || channels != m_channels)
        return false;
    if (!m_index.empty())
        mpg123_set_index(mh, m_index.data(), m_indexStep, m_index.size());
    return true;
}

qint64 Mpg123Decoder::read(int16_t *out, qint64 maxSamples, ReadStatus *status)
{
    mpg123_handle *mh = m_handle.get();
    const size_t bytesPerSample = sizeof(int16_t) * size_t(m_channels);
    auto *dest = reinterpret_cast<unsigned char *>(out);
    const size_t capacity = size_t(maxSamples) * bytesPerSample;
    size_t total = 0;
    *status = ReadStatus::More;
    while (total < capacity) {
        size_t done = 0;
        const int result = mpg123_read(mh, dest + total, capacity - total, &done);
        total += done;
        if (result == MPG123_OK) {
            m_errorRun = 0;
            continue;
        }
        if (result == MPG123_DONE) {
            *status = ReadStatus::End;
            break;
        }
        if (result == MPG123_NEW_FORMAT) {
            // A stream that changes its rate or channel count halfway (two files
            // joined together) ends where the change happens.
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(mh, &rate, &channels, &encoding);
            if (rate != m_rate || channels != m_channels) {
                *status = ReadStatus::End;
                break;
            }
            continue;
        }
        if (++m_errorRun > MaxErrorRun) {
            *status = ReadStatus::Failed;
            break;
        }
        if (done == 0 && total > 0)
            break;
    }
    return qint64(total / bytesPerSample);
}

bool Mpg123Decoder::seekToSample(qint64 sample)
{
    if (sample <= 0)
        return restart();
    m_errorRun = 0;
    sample = std::min(sample, m_sampleCount);
    return mpg123_seek(m_handle.get(), off_t(sample), SEEK_SET) >= 0;
}
