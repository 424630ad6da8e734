#include "fileio/inputfile.h"

#include "fileio/filetext.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a file of this kind is no input, or empty for a regular file.
QString kindClause(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a file");
    const char *kind = S_ISFIFO(mode) ? "a named pipe"
        : S_ISCHR(mode)               ? "a character device"
        : S_ISBLK(mode)               ? "a block device"
        : S_ISSOCK(mode)              ? "a socket"
                                      : "a special file";
    return QStringLiteral("it is not a regular file (%1)").arg(QLatin1String(kind));
}

// Why `native` could not be looked at or opened, from the error that gave.
QString failureClause(const QByteArray &native, int error)
{
    struct stat info {};
    switch (error) {
    case ENOENT:
        return ::lstat(native.constData(), &info) == 0
            ? QStringLiteral("it is a symbolic link to a file that does not exist")
            : QStringLiteral("the file does not exist");
    case ELOOP:
        return QStringLiteral("its symbolic links form a loop");
    case ENOTDIR:
        return QStringLiteral("a part of its path is not a folder");
    case ENAMETOOLONG:
        return QStringLiteral("its name is too long");
    default:
        return FileText::cannotRead(error);
    }
}

} // namespace

namespace InputFile {

QString problem(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return failureClause(native, errno);
    return kindClause(info.st_mode);
}

int open(const QString &path, QString *reason)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) == 0) {
        if (const QString problem = kindClause(info.st_mode); !problem.isEmpty()) {
            *reason = problem;
            return -1;
        }
    }
    // O_NONBLOCK: should a named pipe stand there by now, opening it does not
    // wait for a writer; the check after the open refuses it.
    int fd;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        *reason = failureClause(native, error);
        errno = error;
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        *reason = FileText::cannotRead(errno);
        ::close(fd);
        return -1;
    }
    if (const QString problem = kindClause(info.st_mode); !problem.isEmpty()) {
        *reason = problem;
        ::close(fd);
        return -1;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace InputFile
