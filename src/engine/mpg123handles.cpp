#include "engine/mpg123handles.h"

#include "engine/bufferedfilesource.h"
#include "engine/mpg123decoder.h"

#include "fileio/filetext.h"
#include "fileio/inputfile.h"

#include <mpg123.h>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace mpg123handles {

namespace {

// A libmpg123 handle carries some 100 KB of tables and buffers that it clears
// when made. A player opens file after file, so the last handle let go on a
// thread is kept for the next open there; every open sets all it uses anew.
struct SpareHandle {
    mpg123_handle *handle = nullptr;
    ~SpareHandle() { mpg123_delete(handle); }
};
thread_local SpareHandle spareHandle;

} // namespace

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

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
        const int error = errno;
        *reason = QStringLiteral("it cannot be read (%1)").arg(FileText::systemReason(error));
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

mpg123_handle *take(int *error)
{
    if (mpg123_handle *handle = std::exchange(spareHandle.handle, nullptr))
        return handle;
    return mpg123_new(nullptr, error);
}

void release(mpg123_handle *handle)
{
    mpg123_close(handle);
    if (!spareHandle.handle)
        spareHandle.handle = handle;
    else
        mpg123_delete(handle);
}

} // namespace mpg123handles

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
                                        nullptr)
        == MPG123_OK;
}
