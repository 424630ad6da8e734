#include "scratch.h"

#include "interrupt.h"

#include "fileio/filetext.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using FileText::systemReason;

// The most a write into `fd` may ask for so that it never blocks once poll()
// has found `fd` ready: into anything but a regular file, PIPE_BUF bytes,
// which a pipe that is ready takes at once.
size_t writeLimit(int fd)
{
    struct stat target {};
    return ::fstat(fd, &target) == 0 && S_ISREG(target.st_mode) ? SIZE_MAX : size_t(PIPE_BUF);
}

// Writes all `size` bytes into `to`, each write waiting first until `to` is
// ready or a signal comes; a short write goes on from where it stopped. false
// with a reason on failure or a signal, and the system's error number in
// `error` (0 after a signal).
bool writeReady(int to, const char *data, qint64 size, size_t limit, const QString &writing, QString *reason,
                int *error)
{
    for (qint64 done = 0; done < size;) {
        if (!Interrupt::waitReady(to, POLLOUT)) {
            *error = 0;
            *reason = QStringLiteral("interrupted");
            return false;
        }
        const ssize_t put = ::write(to, data + done, std::min(size_t(size - done), limit));
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            *error = errno;
            *reason = QStringLiteral("writing %1 failed: %2").arg(writing, systemReason(*error));
            return false;
        }
        done += put;
    }
    return true;
}

// Copies `from` to `to` until the end of `from`. false with a reason on
// failure or a signal; `reading` and `writing` name the two ends. Each read
// waits first until its end is ready or a signal comes, and so does each write
// (writeReady()), so a pipe nobody empties or fills never holds the program
// past a signal.
bool copy(int from, int to, const QString &reading, const QString &writing, QString *reason)
{
    const size_t limit = writeLimit(to);
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        if (!Interrupt::waitReady(from, POLLIN)) {
            *reason = QStringLiteral("interrupted");
            return false;
        }
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            *reason = QStringLiteral("reading %1 failed: %2").arg(reading, systemReason(errno));
            return false;
        }
        if (got == 0)
            return true;
        int error = 0;
        if (!writeReady(to, buffer.data(), got, limit, writing, reason, &error))
            return false;
    }
}

} // namespace

namespace {

constexpr char kFolderPrefix[] = "mp3vantor32-cli-";
constexpr char kLockName[] = "lock";

// Where temporary folders go: $TMPDIR as given, else /tmp. Empty, with the
// reason, when TMPDIR names no folder.
QString temporaryFolder(QString *reason)
{
    const QByteArray variable = qgetenv("TMPDIR");
    if (variable.isEmpty())
        return QStringLiteral("/tmp");
    struct stat info {};
    if (::stat(variable.constData(), &info) != 0) {
        *reason = QStringLiteral("no temporary folder can be made: TMPDIR names \"%1\", which %2")
                      .arg(QFile::decodeName(variable),
                           errno == ENOENT ? QStringLiteral("does not exist")
                                           : QStringLiteral("cannot be used (%1)").arg(systemReason(errno)));
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        *reason = QStringLiteral("no temporary folder can be made: TMPDIR names \"%1\", which is not a folder")
                      .arg(QFile::decodeName(variable));
        return {};
    }
    return QFile::decodeName(variable);
}

// Removes the folder `folder` when it is one of ours whose run has ended:
// owned by this user, and nobody holds the lock on its lock file. A folder
// without a lock file is left alone: its run may be making it.
void removeIfAbandoned(const QByteArray &folder)
{
    struct stat info {};
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return;
    const int lock = ::open((folder + '/' + kLockName).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0)
        return;
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0)
        QDir(QFile::decodeName(folder)).removeRecursively();
    ::close(lock);
}

} // namespace

Scratch::Scratch()
{
    QString unused;
    const QString folder = temporaryFolder(&unused);
    if (folder.isEmpty())
        return;
    const QStringList names = QDir(folder).entryList({QLatin1String(kFolderPrefix) + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot
                                                         | QDir::NoSymLinks);
    for (const QString &name : names)
        removeIfAbandoned(QFile::encodeName(folder + QLatin1Char('/') + name));
}

Scratch::~Scratch()
{
    m_dir.reset(); // removed while still locked
    if (m_lock >= 0)
        ::close(m_lock);
}

QString Scratch::path(const QString &name, QString *reason)
{
    if (!m_dir) {
        const QString folder = temporaryFolder(reason);
        if (folder.isEmpty())
            return {};
        m_dir = std::make_unique<QTemporaryDir>(folder + QLatin1Char('/') + QLatin1String(kFolderPrefix)
                                                + QStringLiteral("XXXXXX"));
        if (!m_dir->isValid()) {
            *reason = QStringLiteral("no temporary folder can be made in %1: %2").arg(folder, m_dir->errorString());
            m_dir.reset();
            return {};
        }
        // The lock is taken under another name and then given its own, so that
        // no other run finds the lock file before it is held.
        const QByteArray taking = QFile::encodeName(m_dir->filePath(QStringLiteral("lock.new")));
        const QByteArray lockFile = QFile::encodeName(m_dir->filePath(QLatin1String(kLockName)));
        m_lock = ::open(taking.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_lock < 0 || ::flock(m_lock, LOCK_EX) != 0 || ::rename(taking.constData(), lockFile.constData()) != 0) {
            *reason = QStringLiteral("no temporary folder can be made in %1: %2").arg(folder, systemReason(errno));
            if (m_lock >= 0)
                ::close(m_lock);
            m_lock = -1;
            m_dir.reset();
            return {};
        }
    }
    return m_dir->filePath(name);
}

bool Scratch::copyStdin(const QString &path, QString *reason)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = systemReason(errno);
        return false;
    }
    bool ok = copy(STDIN_FILENO, fd, QStringLiteral("standard input"), QStringLiteral("a temporary file"), reason);
    if (::close(fd) != 0 && ok) {
        *reason = systemReason(errno);
        ok = false;
    }
    return ok;
}

bool Scratch::copyToStdout(const QString &path, QString *reason, int to)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = systemReason(errno);
        return false;
    }
    const bool ok = copy(fd, to, QStringLiteral("a temporary file"),
                         to == STDOUT_FILENO ? QStringLiteral("standard output") : QStringLiteral("the output"),
                         reason);
    ::close(fd);
    return ok;
}

bool Scratch::send(int fd, const char *data, qint64 size, const QString &writing, QString *reason, int *error)
{
    int ignored = 0;
    return writeReady(fd, data, size, writeLimit(fd), writing, reason, error ? error : &ignored);
}
