#include "fileio/atomicfile.h"

#include "fileio/filetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using FileText::quoted;
using FileText::systemReason;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// How an output path is to be written.
struct Plan {
    enum Kind { Replace, InPlace, Refused } kind = Refused;
    QString path;    // Replace: the file to create or replace, links followed
    QString problem; // Refused: why
};

// Where a symbolic link that leads nowhere (yet) would create its file:
// followed link by link, each relative one from its own folder.
QString followDanglingLinks(const QString &target, QString *problem)
{
    QString path = QFileInfo(target).absoluteFilePath();
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat info {};
        if (::lstat(native(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(native(path).constData(), buffer, sizeof buffer - 1);
        if (length < 0)
            return path;
        const QString next = QFile::decodeName(QByteArray(buffer, length));
        path = QDir::cleanPath(QFileInfo(next).isAbsolute() ? next : QFileInfo(path).absolutePath() + QLatin1Char('/') + next);
    }
    *problem = QStringLiteral("its symbolic links form a loop");
    return {};
}

// The checks for a file to be created in (or renamed into) the folder of `path`.
QString folderProblem(const QString &path)
{
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.exists())
        return QStringLiteral("the folder %1 does not exist").arg(quoted(folder.filePath()));
    if (!folder.isDir())
        return QStringLiteral("%1 is not a folder").arg(quoted(folder.filePath()));
    if (::access(native(folder.filePath()).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the folder %1 is not writable").arg(quoted(folder.filePath()));
    return {};
}

Plan plan(const QString &target)
{
    Plan result;
    if (target.isEmpty()) {
        result.problem = QStringLiteral("no file was named");
        return result;
    }
    struct stat info {};
    if (::stat(native(target).constData(), &info) != 0) {
        const int error = errno;
        if (error == ELOOP) {
            result.problem = QStringLiteral("its symbolic links form a loop");
        } else if (error == ENOENT || error == ENOTDIR) {
            // Nothing there yet, perhaps behind a link: the new file goes where the link leads.
            result.path = followDanglingLinks(target, &result.problem);
            if (result.problem.isEmpty())
                result.problem = folderProblem(result.path);
            if (result.problem.isEmpty())
                result.kind = Plan::Replace;
        } else {
            result.problem = QStringLiteral("it cannot be looked at (%1)").arg(systemReason(error));
        }
        return result;
    }

    if (S_ISREG(info.st_mode)) {
        char resolved[PATH_MAX];
        result.path = ::realpath(native(target).constData(), resolved) ? QFile::decodeName(resolved) : target;
        // Replacing only needs the folder, but a file the user may not write
        // is refused as any program refuses it.
        if (::access(native(result.path).constData(), W_OK) != 0)
            result.problem = errno == EACCES ? QStringLiteral("it is read-only")
                : errno == EROFS             ? QStringLiteral("it lies on a read-only file system")
                                             : QStringLiteral("it is not writable (%1)").arg(systemReason(errno));
        else
            result.problem = folderProblem(result.path);
        if (result.problem.isEmpty())
            result.kind = Plan::Replace;
        return result;
    }
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        result.kind = Plan::InPlace;
        result.path = target;
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.problem = QStringLiteral("it is a folder");
        return result;
    }
    const char *kind = S_ISBLK(info.st_mode) ? "a block device" : S_ISSOCK(info.st_mode) ? "a socket" : "a special file";
    result.problem = QStringLiteral("it is %1, not a regular file").arg(QLatin1String(kind));
    return result;
}

const QRegularExpression &leftoverPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A\..+\.([1-9][0-9]{0,9})\.[0-9a-f]{8}\.part\z)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Writes all `size` bytes: at `offset`, or where the file stands when it is
// negative (a pipe has no offsets). A write that a signal cuts short goes on.
bool writeAll(int fd, const char *p, qint64 size, qint64 offset, QString *reason)
{
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, p, size_t(size)) : ::pwrite(fd, p, size_t(size), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *reason = systemReason(errno);
            return false;
        }
        p += n;
        size -= n;
        if (offset >= 0)
            offset += n;
    }
    return true;
}

} // namespace

AtomicFile::~AtomicFile()
{
    discard();
}

QString AtomicFile::targetProblem(const QString &target)
{
    return plan(target).problem;
}

QString AtomicFile::temporaryName(const QString &fileName, pid_t pid, quint32 random)
{
    return QStringLiteral(".%1.%2.%3.part").arg(fileName.left(80)).arg(pid).arg(random, 8, 16, QLatin1Char('0'));
}

void AtomicFile::removeLeftovers(const QString &folder)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = leftoverPattern().match(name);
        if (!match.hasMatch())
            continue;
        const pid_t pid = pid_t(match.captured(1).toLongLong());
        if (pid <= 0 || pid == ::getpid())
            continue;
        const QByteArray path = native(dir.filePath(name));
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            ::unlink(path.constData());
    }
}

bool AtomicFile::open(const QString &target, QString *reason)
{
    discard();
    const Plan how = plan(target);
    if (how.kind == Plan::Refused) {
        *reason = how.problem;
        return false;
    }

    if (how.kind == Plan::InPlace) {
        // O_NONBLOCK: a pipe nobody reads from is refused instead of waited on.
        const int fd = ::open(native(how.path).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *reason = errno == ENXIO ? QStringLiteral("no program is reading from the named pipe")
                                    : QStringLiteral("it cannot be opened for writing (%1)").arg(systemReason(errno));
            return false;
        }
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        m_fd = fd;
        m_target = how.path;
        return true;
    }

    const QFileInfo info(how.path);
    const QString folder = info.absolutePath();
    removeLeftovers(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = QDir(folder).filePath(temporaryName(info.fileName(), ::getpid(), QRandomGenerator::global()->generate()));
        // 0666 less the umask, as for any new file; an existing target lends its mode below.
        const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *reason = QStringLiteral("the folder %1 is not writable (%2)").arg(quoted(folder), systemReason(errno));
            return false;
        }
        struct stat existing {};
        if (::stat(native(how.path).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            (void)::fchmod(fd, existing.st_mode & 07777);
        m_fd = fd;
        m_target = how.path;
        m_tempPath = path;
        return true;
    }
    *reason = QStringLiteral("no temporary file could be created beside it");
    return false;
}

bool AtomicFile::write(const void *data, qint64 size, QString *reason)
{
    return writeAll(m_fd, static_cast<const char *>(data), size, -1, reason);
}

bool AtomicFile::canRewrite() const
{
    return m_fd >= 0 && ::lseek(m_fd, 0, SEEK_CUR) >= 0;
}

bool AtomicFile::writeAt(qint64 offset, const void *data, qint64 size, QString *reason)
{
    return writeAll(m_fd, static_cast<const char *>(data), size, offset, reason);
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
    if (m_tempPath.isEmpty())
        return true; // written in place
    if (::rename(native(m_tempPath).constData(), native(m_target).constData()) != 0) {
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
        ::unlink(native(m_tempPath).constData());
        m_tempPath.clear();
    }
}
