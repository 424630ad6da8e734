/*
 * Writes a 16-bit PCM WAV file so that the target is either replaced whole or left untouched.
 * open() creates a uniquely named temporary beside the target and hands its descriptor to
 * libsndfile, write() appends frames, and commit() closes the file and renames it over the target.
 * abandon() closes whatever is open and deletes the temporary. Each failure fills reason with a
 * message naming the file and the system or libsndfile cause. open() and the destructor call
 * abandon() first, so an unfinished earlier temporary is removed.
 */
#include "atomicwavwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString quotedName(const QString &path)
{
    return QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"');
}

// Creates a new, empty file beside `target` with a name nobody else uses. The
// mode is the ordinary 0666 less the process's umask, as for any new file.
int createTemporary(const QString &target, QString *path)
{
    const QFileInfo info(target);
    // Up to sixteen tries with random 64-bit names written as 16 hex digits. Only a name clash
    // moves on to the next try; any other failure returns at once, with errno kept for the
    // caller's message.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = info.dir().filePath(
            QStringLiteral(".%1.%2.part").arg(info.fileName()).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        const QByteArray native = QFile::encodeName(candidate);
        int fd;
        do {
            // O_EXCL makes creation fail rather than open a file that already exists. An
            // interrupted call retries the same name.
            fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) {
            *path = candidate;
            return fd;
        }
    }
    // After sixteen clashes the caller still finds EEXIST in errno to report.
    errno = EEXIST;
    return -1;
}

} // namespace

AtomicWavWriter::~AtomicWavWriter()
{
    abandon();
}

bool AtomicWavWriter::open(const QString &target, int rate, int channels, QString *reason)
{
    abandon();
    QString temporary;
    const int fd = createTemporary(target, &temporary);
    if (fd < 0) {
        *reason = QStringLiteral("the folder of %1 cannot be written (%2)").arg(quotedName(target), systemReason(errno));
        return false;
    }
    m_target = target;
    m_temporary = temporary;

    SF_INFO format {};
    format.samplerate = rate;
    format.channels = channels;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    m_fd = fd;
    // SF_FALSE tells libsndfile not to close fd, so m_fd is kept for commit() and abandon() to
    // close themselves.
    m_file = sf_open_fd(fd, SFM_WRITE, &format, SF_FALSE);
    if (!m_file) {
        *reason = QStringLiteral("%1 cannot be written (%2)").arg(quotedName(target), QString::fromUtf8(sf_strerror(nullptr)));
        abandon();
        return false;
    }
    return true;
}

bool AtomicWavWriter::write(const int16_t *samples, qint64 count, QString *reason)
{
    // errno is cleared so that a nonzero value afterwards comes from this write; otherwise
    // libsndfile's own message is used.
    errno = 0;
    if (sf_writef_short(m_file, samples, sf_count_t(count)) == sf_count_t(count))
        return true;
    const int error = errno;
    *reason = QStringLiteral("writing %1 failed (%2)")
                  .arg(quotedName(m_target), error != 0 ? systemReason(error) : QString::fromUtf8(sf_strerror(m_file)));
    return false;
}

bool AtomicWavWriter::commit(QString *reason)
{
    errno = 0;
    int closed = sf_close(m_file);
    m_file = nullptr;
    // A failing close of the descriptor counts as a system error only when sf_close itself
    // succeeded, so the first cause is the one reported.
    if (::close(m_fd) != 0 && closed == 0)
        closed = SF_ERR_SYSTEM;
    m_fd = -1;
    if (closed != 0) {
        const int error = errno;
        *reason = QStringLiteral("writing %1 failed (%2)")
                      .arg(quotedName(m_target), error != 0 ? systemReason(error) : QString::fromUtf8(sf_error_number(closed)));
        abandon();
        return false;
    }
    // The temporary sits in the target's folder, so the rename replaces the target in one step.
    if (std::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_target).constData()) != 0) {
        *reason = QStringLiteral("%1 cannot be replaced (%2)").arg(quotedName(m_target), systemReason(errno));
        abandon();
        return false;
    }
    // Cleared so that a later abandon(), from the destructor or the next open(), does not unlink
    // the file now standing at the target.
    m_temporary.clear();
    return true;
}

void AtomicWavWriter::abandon()
{
    if (m_file) {
        sf_close(m_file);
        m_file = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
}
