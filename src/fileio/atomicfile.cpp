#include "fileio/atomicfile.h"

#include "fileio/filetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using FileText::systemReason;

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open(const QString &target, QString *reason)
{
    discard();
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".%1.%2.part")
                                 .arg(info.fileName().left(80))
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QString path = QDir(folder).filePath(name);
        // 0666 less the umask, as for any new file; an existing target lends its mode below.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *reason = systemReason(errno);
            return false;
        }
        struct stat existing {};
        if (::stat(QFile::encodeName(target).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            (void)::fchmod(fd, existing.st_mode & 07777);
        m_fd = fd;
        m_target = target;
        m_tempPath = path;
        return true;
    }
    *reason = QStringLiteral("no temporary file could be created beside it");
    return false;
}

bool AtomicFile::write(const void *data, qint64 size, QString *reason)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *reason = systemReason(errno);
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

bool AtomicFile::writeAt(qint64 offset, const void *data, qint64 size, QString *reason)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, p, size_t(size), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *reason = systemReason(errno);
            return false;
        }
        p += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool AtomicFile::commit(QString *reason)
{
    // close() reports write errors that surface late (NFS, a full disk).
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        *reason = systemReason(errno);
        discard();
        return false;
    }
    if (::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_target).constData()) != 0) {
        *reason = systemReason(errno);
        discard();
        return false;
    }
    m_tempPath.clear();
    return true;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_tempPath).constData());
        m_tempPath.clear();
    }
}
