/*
 * Writes 16-bit PCM WAV through libsndfile into an AtomicFile. open() picks WAV or RF64 from the
 * promised length. It then hands libsndfile either the output's descriptor, when the output can be
 * rewritten, or a PipeStream of virtual I/O callbacks for a pipe or a stream. write() passes
 * samples on, first releasing a pipe's held header. commit() closes libsndfile so the final sizes
 * are written, then commits the AtomicFile. abandon() undoes what open() set up and runs before
 * each open() and on destruction, so one writer can be opened again.
 */
#include "engine/atomicwavwriter.h"

#include "fileio/filetext.h"

#include <QFileInfo>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using FileText::quoted;
using FileText::systemReason;

// libsndfile writes a WAV header at the start and writes it again, with the
// final sizes, when it closes; a pipe cannot go back. Into a pipe the output
// goes through this stream instead: the header is held back until the first
// samples come, then sent with the sizes of the promised length (or
// "unknown", 0xFFFFFFFF, see the class comment), and whatever libsndfile later
// writes over bytes already sent is dropped.
struct AtomicWavWriter::PipeStream {
    AtomicFile *output = nullptr;
    qint64 promisedBytes = -1; // of sample data; -1 when unknown
    QByteArray held;           // the header, until the samples start
    // Where libsndfile's next write lands; seeks move it freely, even back over bytes already
    // sent.
    sf_count_t position = 0;
    // Bytes already handed to the output; nothing below this offset can change any more.
    sf_count_t sent = 0;
    bool streaming = false;
    QString error;

    // Stores `size` little-endian, as RIFF fields are, over the four bytes at `at`.
    static void putSize(QByteArray *header, qsizetype at, quint32 size)
    {
        for (int i = 0; i < 4; ++i)
            (*header)[at + i] = char((size >> (8 * i)) & 0xFF);
    }

    bool start()
    {
        // Only the first call sends the header; write() and commit() both call it.
        if (streaming)
            return true;
        streaming = true;
        // Searching from 12 skips the RIFF size and the WAVE tag; an RF64 header begins with
        // "RF64", not "RIFF", so it goes out as libsndfile wrote it.
        const qsizetype data = held.indexOf("data", 12);
        if (held.startsWith("RIFF") && data > 0 && data + 8 <= held.size()) {
            // The RIFF size counts all that follows its own field: the header
            // after it, and the data.
            const qint64 riff = promisedBytes < 0 ? -1 : qint64(data) + 8 + promisedBytes - 8;
            // With no promise, or one too large for the field, both sizes become 0xFFFFFFFF.
            const bool fits = riff >= 0 && riff <= qint64(UINT32_MAX) - 1;
            putSize(&held, 4, fits ? quint32(riff) : UINT32_MAX);
            putSize(&held, data + 4, fits ? quint32(promisedBytes) : UINT32_MAX);
        }
        if (!output->write(held.constData(), held.size(), &error))
            return false;
        sent = held.size();
        held.clear();
        return true;
    }

    sf_count_t write(const void *data, sf_count_t count)
    {
        // Before start(), libsndfile's header writes, including those after seeking back over it,
        // are collected in `held`, which grows to fit.
        if (!streaming) {
            if (position + count > held.size())
                held.resize(position + count);
            std::memcpy(held.data() + position, data, size_t(count));
            position += count;
            return count;
        }
        // Bytes below `sent` are dropped and the rest must begin exactly at `sent`, since a pipe
        // takes bytes only in order. Example: with 1044 sent, a write of 8 bytes at 1040 skips 4
        // and sends 4.
        const sf_count_t skipped = std::clamp<sf_count_t>(sent - position, 0, count);
        if (position + skipped != sent) {
            error = QStringLiteral("a pipe cannot be written out of order");
            return 0;
        }
        if (!output->write(static_cast<const char *>(data) + skipped, count - skipped, &error))
            return 0;
        sent += count - skipped;
        position += count;
        return count;
    }

    static sf_count_t length(void *self)
    {
        const auto *s = static_cast<PipeStream *>(self);
        // libsndfile's idea of the end: the furthest point written, sent or held.
        return std::max({s->position, s->sent, sf_count_t(s->held.size())});
    }
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        auto *s = static_cast<PipeStream *>(self);
        const sf_count_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? length(self) : 0;
        // A seek never fails; a place before the start becomes 0, and a place past the end only
        // matters at the next write.
        s->position = std::max<sf_count_t>(0, base + offset);
        return s->position;
    }
    // Write-only: libsndfile is given nothing to read back.
    static sf_count_t read(void *, sf_count_t, void *) { return 0; }
    static sf_count_t writeCallback(const void *data, sf_count_t count, void *self)
    {
        return static_cast<PipeStream *>(self)->write(data, count);
    }
    static sf_count_t tell(void *self) { return static_cast<PipeStream *>(self)->position; }
};

AtomicWavWriter::AtomicWavWriter(AtomicFile::Existing existing) : m_existing(existing)
{
}

AtomicWavWriter::AtomicWavWriter(AtomicFile::Stream stream)
    : m_existing(AtomicFile::Existing::Replace),
      m_stream(std::move(stream))
{
}

AtomicWavWriter::~AtomicWavWriter()
{
    abandon();
}

bool AtomicWavWriter::needsRf64(qint64 frames, int channels)
{
    // The RIFF size field counts the whole file but its first 8 bytes; room is
    // left for the header's chunks.
    constexpr qint64 RiffLimit = qint64(UINT32_MAX) - 4096;
    // Example: stereo needs RF64 above 1,073,740,799 frames (the limit over 4 bytes a frame),
    // about 6.8 hours at 44.1 kHz. An unknown length (0) stays WAV.
    return frames > 0 && channels > 0 && frames > RiffLimit / (qint64(channels) * qint64(sizeof(int16_t)));
}

bool AtomicWavWriter::open(const QString &target, int rate, int channels, qint64 frames, QString *reason)
{
    // A reused writer first drops the file and pipe state of an earlier open().
    abandon();
    QString error;
    if (m_stream) {
        // A stream from the constructor needs no target file; `target` still names it in messages.
        m_output.openStream(m_stream);
    } else if (!m_output.open(target, &error, m_existing)) {
        *reason = QStringLiteral("%1 cannot be written: %2").arg(quoted(target), error);
        return false;
    }
    m_target = target;

    SF_INFO format{};
    format.samplerate = rate;
    format.channels = channels;
    format.format = (needsRf64(frames, channels) ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    if (m_output.canRewrite()) {
        // SF_FALSE keeps libsndfile from closing the descriptor, which stays AtomicFile's to
        // commit or discard.
        m_file = sf_open_fd(m_output.descriptor(), SFM_WRITE, &format, SF_FALSE);
    } else {
        m_pipe = std::make_unique<PipeStream>();
        m_pipe->output = &m_output;
        if (frames > 0)
            m_pipe->promisedBytes = frames * channels * qint64(sizeof(int16_t));
        // Static: the table holds only function pointers, and each writer's state reaches them as
        // the user data m_pipe.get().
        static SF_VIRTUAL_IO io{&PipeStream::length, &PipeStream::seek, &PipeStream::read, &PipeStream::writeCallback,
                                &PipeStream::tell};
        m_file = sf_open_virtual(&io, SFM_WRITE, &format, m_pipe.get());
    }
    // With no handle, sf_strerror(nullptr) reports why the last open failed.
    if (!m_file) {
        *reason =
            QStringLiteral("%1 cannot be written (%2)").arg(quoted(target), QString::fromUtf8(sf_strerror(nullptr)));
        abandon();
        return false;
    }
    return true;
}

bool AtomicWavWriter::write(const int16_t *samples, qint64 count, QString *reason)
{
    // errno is cleared so that a value found after a failure comes from this write.
    errno = 0;
    // A pipe's header, with its sizes patched, goes out before the first samples.
    if ((!m_pipe || m_pipe->start()) && sf_writef_short(m_file, samples, sf_count_t(count)) == sf_count_t(count))
        return true;
    // The pipe's own message is preferred, then the system error, then libsndfile's text.
    const int error = errno;
    *reason = QStringLiteral("writing %1 failed (%2)")
                  .arg(quoted(m_target),
                       m_pipe && !m_pipe->error.isEmpty() ? m_pipe->error
                           : error != 0                   ? systemReason(error)
                                                          : QString::fromUtf8(sf_strerror(m_file)));
    return false;
}

bool AtomicWavWriter::commit(QString *reason)
{
    // Closing lets libsndfile write the final header sizes.
    errno = 0;
    // A pipe that got no samples still sends its header here, so even an empty output begins with
    // a full header.
    if (m_pipe && !m_pipe->start()) {
        *reason = QStringLiteral("writing %1 failed (%2)").arg(quoted(m_target), m_pipe->error);
        abandon();
        return false;
    }
    const int closed = sf_close(m_file);
    // Cleared at once, so abandon() below does not close the handle a second time.
    m_file = nullptr;
    if (closed != 0) {
        const int error = errno;
        *reason = QStringLiteral("writing %1 failed (%2)")
                      .arg(quoted(m_target),
                           error != 0 ? systemReason(error) : QString::fromUtf8(sf_error_number(closed)));
        abandon();
        return false;
    }
    QString error;
    if (!m_output.commit(&error)) {
        *reason = QStringLiteral("%1 cannot be written (%2)").arg(quoted(m_target), error);
        return false;
    }
    return true;
}

void AtomicWavWriter::abandon()
{
    if (m_file) {
        // Closed before the output is discarded and the pipe freed, because closing may still
        // write through the descriptor or the PipeStream.
        sf_close(m_file);
        m_file = nullptr;
    }
    m_output.discard();
    m_pipe.reset();
}
