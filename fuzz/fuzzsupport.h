#pragma once

// What the fuzz targets share: one QCoreApplication for the whole run, a
// private folder for the files they write, and a bounded wait for a component's
// final report.

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzsupport {

// Created in LLVMFuzzerInitialize and kept until the process ends.
inline QTemporaryDir *workDir = nullptr;

inline void initialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    // Library warnings about broken input would flood the fuzzer's output.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
    static int appArgc = 1;
    static char *appArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QCoreApplication(appArgc, appArgv);
    // In memory where the system has a tmpfs: each input is written to a file,
    // and a disk would make that the slowest step.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                            : QDir::tempPath();
    workDir = new QTemporaryDir(base + QStringLiteral("/vantor-fuzz-XXXXXX"));
    if (!workDir->isValid()) {
        std::fprintf(stderr, "fuzz: cannot make a working folder\n");
        std::abort();
    }
    // The fuzzer ends with exit(); the folder (in memory, perhaps) goes with it.
    std::atexit([] { delete workDir; });
}

inline QString path(const QString &name)
{
    return workDir->filePath(name);
}

// Straight through the system: QFile would buffer each input once more on its way.
inline void writeInput(const QString &file, const uint8_t *data, size_t size)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (size_t done = 0; written && done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += size_t(n);
    }
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(file));
        std::abort();
    }
}

// When a file was last made in or removed from the working folder. Cheaper
// than listing it: a target that must leave the folder as it found it
// compares this before and after, and lists the folder only when it moved.
inline timespec folderChanged()
{
    struct stat info {};
    if (::stat(QFile::encodeName(workDir->path()).constData(), &info) != 0) {
        std::fprintf(stderr, "fuzz: the working folder is gone\n");
        std::abort();
    }
    return info.st_mtim;
}

inline bool operator==(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Names in the working folder other than `keep`: temporary files a component
// left behind.
inline QStringList strayFiles(const QStringList &keep)
{
    QStringList names = QDir(workDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &k : keep)
        names.removeAll(k);
    return names;
}

// Fails the run with a message: the fuzzer records the input as a crash.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// A bounded wait for a component's final report: the report's handler calls
// finish(); wait() runs the event loop until then or until the limit passes,
// and answers whether the report came.
class BoundedWait {
public:
    void finish()
    {
        m_done = true;
        m_loop.quit();
    }
    bool done() const { return m_done; }
    bool wait(int limitMs)
    {
        if (!m_done) {
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &m_loop, &QEventLoop::quit);
            limit.start(limitMs);
            m_loop.exec();
        }
        return m_done;
    }

private:
    QEventLoop m_loop;
    bool m_done = false;
};

} // namespace fuzzsupport
