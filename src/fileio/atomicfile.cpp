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
#include <cstdio>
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
        path = QDir::cleanPath(QFileInfo(next).isAbsolute() ? next
                                                            : QFileInfo(path).absolutePath() + QLatin1Char('/') + next);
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
    const char *kind = S_ISBLK(info.st_mode) ? "a block device"
        : S_ISSOCK(info.st_mode)             ? "a socket"
                                             : "a special file";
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

// The longest NAME in a temporary file's name, in bytes: what is left of a
// file name's 255 bytes beside ".", ".PID.XXXXXXXX.part" and the widest PID.
constexpr qsizetype kTemporaryNameBytes = 255 - 1 - 25;

// Takes an open file description lock on all of `fd`: F_WRLCK for the writer,
// F_RDLCK for a look. Answers 0, or the errno value when it is held elsewhere
// (EAGAIN, EACCES) or cannot be taken at all (EINVAL, ENOLCK: no such locks here).
int lockWhole(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool sameInode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open file `fd` is still the file that `path` names.
bool stillNamed(int fd, const QByteArray &path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.constData(), &named) == 0 && sameInode(open, named);
}

// Gives the complete temporary file the target's name while no file has it:
// rename without replacing where the file system knows it, else a hard link
// (which never replaces) and the temporary name removed. Answers 0 or errno;
// EEXIST when a file is there.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
        return errno;
    // A file system with neither (FAT): the look and the rename are two steps.
    struct stat info {};
    if (::lstat(to.constData(), &info) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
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
    // Cut at a character's boundary, so the name stays readable (UTF-8).
    QByteArray name = native(fileName);
    if (name.size() > kTemporaryNameBytes) {
        qsizetype cut = kTemporaryNameBytes;
        while (cut > 0 && (uchar(name.at(cut)) & 0xc0) == 0x80)
            --cut;
        name.truncate(cut);
    }
    return QStringLiteral(".%1.%2.%3.part").arg(QFile::decodeName(name)).arg(pid).arg(random, 8, 16, QLatin1Char('0'));
}

void AtomicFile::removeLeftovers(const QString &folder)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = leftoverPattern().match(name);
        if (!match.hasMatch())
            continue;
        // The process id in the name says little: in another PID namespace or
        // on another host it may be any process's. A live writer holds its
        // lock; a file nobody holds is left over. Only where the file system
        // has no such locks does the id decide, as well as it can.
        const QByteArray path = native(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
            const int locked = lockWhole(fd, F_RDLCK);
            const pid_t pid = pid_t(match.captured(1).toLongLong());
            const bool ended = locked == 0
                || ((locked == EINVAL || locked == ENOLCK) && pid != ::getpid() && ::kill(pid, 0) != 0
                    && errno == ESRCH);
            if (ended && stillNamed(fd, path))
                ::unlink(path.constData());
        }
        ::close(fd);
    }
}

bool AtomicFile::open(const QString &target, QString *reason, Existing existing)
{
    discard();
    m_existing = existing;
    m_keptExisting = false;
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
        const QString path = QDir(folder).filePath(
            temporaryName(info.fileName(), ::getpid(), QRandomGenerator::global()->generate()));
        const QByteArray nativePath = native(path);
        // 0666 less the umask, as for any new file; an existing target lends its mode below.
        const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *reason = QStringLiteral("the folder %1 is not writable (%2)").arg(quoted(folder), systemReason(errno));
            return false;
        }
        // Locked at once, and still there once locked: another writer's
        // clean-up that looked at it in between removes it, and then a new
        // name is tried. Where no such locks exist, clean-ups remove nothing.
        const int locked = lockWhole(fd, F_WRLCK);
        if ((locked != 0 && locked != EINVAL && locked != ENOLCK) || !stillNamed(fd, nativePath)) {
            if (stillNamed(fd, nativePath))
                ::unlink(nativePath.constData());
            ::close(fd);
            continue;
        }
        struct stat previous {};
        if (::stat(native(how.path).constData(), &previous) == 0 && S_ISREG(previous.st_mode))
            (void)::fchmod(fd, previous.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID));
        m_fd = fd;
        m_target = how.path;
        m_tempPath = path;
        return true;
    }
    *reason = QStringLiteral("no temporary file could be created beside it");
    return false;
}

void AtomicFile::openStream(Stream stream)
{
    discard();
    m_keptExisting = false;
    m_stream = std::move(stream);
}

bool AtomicFile::write(const void *data, qint64 size, QString *reason)
{
    if (m_stream)
        return m_stream(static_cast<const char *>(data), size, reason);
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
    if (m_stream) {
        m_stream = nullptr;
        return true;
    }
    // close() reports write errors that surface late (NFS, a full disk). The
    // lock belongs to the open file, not to the descriptor: a duplicate keeps
    // it held until the temporary file has its final name, so no clean-up
    // takes it for a leftover in between.
    const int fd = m_fd;
    const int lockKeeper = m_tempPath.isEmpty() ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    m_fd = -1;
    if (::close(fd) != 0) {
        *reason = systemReason(errno);
        if (lockKeeper >= 0)
            ::close(lockKeeper);
        discard();
        return false;
    }
    if (m_tempPath.isEmpty())
        return true; // written in place
    const int error = m_existing == Existing::Keep ? renameNoReplace(native(m_tempPath), native(m_target))
        : ::rename(native(m_tempPath).constData(), native(m_target).constData()) == 0 ? 0
                                                                                      : errno;
    if (lockKeeper >= 0)
        ::close(lockKeeper);
    if (error != 0) {
        m_keptExisting = error == EEXIST && m_existing == Existing::Keep;
        *reason = m_keptExisting ? QStringLiteral("a file of that name appeared meanwhile, and was kept")
                                 : systemReason(error);
        discard();
        return false;
    }
    m_tempPath.clear();
    return true;
}

void AtomicFile::discard()
{
    m_stream = nullptr;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(native(m_tempPath).constData());
        m_tempPath.clear();
    }
}
