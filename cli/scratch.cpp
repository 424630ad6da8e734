#include "scratch.h"

#include "interrupt.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Copies `from` to `to` until the end of `from`. false with a reason on
// failure or a signal; `reading` and `writing` name the two ends.
bool copy(int from, int to, const QString &reading, const QString &writing, QString *reason)
{
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        if (Interrupt::caught()) {
            *reason = QStringLiteral("interrupted");
            return false;
        }
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *reason = QStringLiteral("reading %1 failed: %2").arg(reading, systemReason(errno));
            return false;
        }
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR && !Interrupt::caught())
                    continue;
                *reason = errno == EINTR ? QStringLiteral("interrupted")
                                         : QStringLiteral("writing %1 failed: %2").arg(writing, systemReason(errno));
                return false;
            }
            done += put;
        }
    }
}

} // namespace

QString Scratch::path(const QString &name, QString *reason)
{
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("mp3vantor32-cli-XXXXXX")));
        if (!m_dir->isValid()) {
            *reason = QStringLiteral("no temporary folder can be made in %1: %2")
                          .arg(QDir::tempPath(), m_dir->errorString());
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
                         to == STDOUT_FILENO ? QStringLiteral("standard output") : QStringLiteral("the output"), reason);
    ::close(fd);
    return ok;
}
