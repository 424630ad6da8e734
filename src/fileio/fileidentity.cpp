#include "fileio/fileidentity.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<FileIdentity::Id> identity(int result, const struct stat &info)
{
    if (result != 0)
        return std::nullopt;
    return FileIdentity::Id{info.st_dev, info.st_ino};
}

QByteArray realPath(const QByteArray &path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// The descriptor `path` names when its folder is this process's (or this
// thread's) descriptor folder in /proc; -1 otherwise. The folders are compared
// as /proc itself resolves them, which holds in any PID namespace.
int descriptorEntry(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    if (name.isEmpty() || name.size() > 9
        || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const QByteArray folder = realPath(slash > 0 ? path.left(slash) : QByteArray("/"));
    if (folder.isEmpty())
        return -1;
    if (folder != realPath("/proc/self/fd") && folder != realPath("/proc/thread-self/fd"))
        return -1;
    return name.toInt();
}

} // namespace

namespace FileIdentity {

std::optional<Id> ofPath(const QString &path)
{
    struct stat info {};
    return identity(::stat(QFile::encodeName(path).constData(), &info), info);
}

std::optional<Id> ofDescriptor(int fd)
{
    struct stat info {};
    return identity(::fstat(fd, &info), info);
}

int openDescriptor(const QString &path)
{
    QByteArray current = QFile::encodeName(path);
    if (current.isEmpty())
        return -1;
    if (!current.startsWith('/')) {
        char folder[PATH_MAX];
        if (!::getcwd(folder, sizeof folder))
            return -1;
        current = QByteArray(folder) + '/' + current;
    }
    // Link by link, each relative one from its own folder, until a descriptor
    // entry (whose link is not followed: it leads to the file) or a file.
    for (int hops = 0; hops <= 40; ++hops) {
        if (const int fd = descriptorEntry(current); fd >= 0)
            return ::fcntl(fd, F_GETFD) != -1 ? fd : -1;
        struct stat info {};
        if (::lstat(current.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return -1;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(current.constData(), buffer, sizeof buffer - 1);
        if (length <= 0)
            return -1;
        const QByteArray next(buffer, length);
        current = next.startsWith('/') ? next : current.left(current.lastIndexOf('/') + 1) + next;
    }
    return -1;
}

} // namespace FileIdentity
