#pragma once

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

// lseek() on a stream of `size` bytes read at `*position`, for libmpg123's
// reader callbacks: moves `*position` and answers it, or -1 (errno EINVAL for
// a place before the start).
inline off_t seekStream(off_t *position, off_t size, off_t offset, int whence)
{
    off_t target = offset;
    if (whence == SEEK_CUR)
        target += *position;
    else if (whence == SEEK_END)
        target += size;
    else if (whence != SEEK_SET)
        return -1;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    *position = target;
    return target;
}

// The file as libmpg123 reads it. The library reads a frame header, then the
// frame, then skips or reads on; through a plain descriptor each of those is a
// system call, which makes the opening scan of an hour-long file take 0.4 s.
// Reading through a 64 KiB buffer with pread brings it down to a few ms.
//
// The stream may begin past the start of the file (`base`), where other data
// comes before the audio. A read that finds the end of the file before the
// size it had at open marks the file as cut short.
struct BufferedFileSource {
    int fd = -1;
    bool ownsFd = true; // closed with the source; false for a second reader of a file opened elsewhere
    off_t base = 0;
    off_t size = 0;      // of the stream: the file's size at open, less `base`
    off_t wholeSize = 0; // the file's size at open
    off_t position = 0;
    bool truncated = false;
    off_t bufferStart = 0;
    size_t bufferFill = 0;
    unsigned char buffer[64 * 1024];

    ~BufferedFileSource()
    {
        if (fd >= 0 && ownsFd)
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
                got = ::pread(fd, buffer, sizeof buffer, base + position);
            } while (got < 0 && errno == EINTR);
            if (got < 0)
                return done > 0 ? mpg123_ssize_t(done) : -1;
            if (got == 0) {
                if (position < size)
                    truncated = true;
                break;
            }
            bufferStart = position;
            bufferFill = size_t(got);
        }
        return mpg123_ssize_t(done);
    }

    // Makes the stream begin at `newBase` in the file; what is buffered is
    // from the old stream's positions and is dropped.
    void rebase(off_t newBase)
    {
        size = wholeSize - newBase;
        base = newBase;
        bufferStart = 0;
        bufferFill = 0;
    }

    off_t seek(off_t offset, int whence) { return seekStream(&position, size, offset, whence); }

    static mpg123_ssize_t readCallback(void *self, void *out, size_t count)
    {
        return static_cast<BufferedFileSource *>(self)->read(out, count);
    }
    static off_t seekCallback(void *self, off_t offset, int whence)
    {
        return static_cast<BufferedFileSource *>(self)->seek(offset, whence);
    }
};
