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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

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
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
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

inline void writeInput(const QString &file, const uint8_t *data, size_t size)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(file));
        std::abort();
    }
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
