#pragma once

// Reads a named pipe to its end on a thread of its own, as "cat pipe > file &"
// would: it has the pipe open before any writer comes, so that a writer that
// does not wait for a reader finds one.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

class PipeReader {
public:
    // False when the pipe cannot be opened.
    bool start(const QString &path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        if (m_fd < 0)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    // Waits for the writer to close, at most 30 s; answers what came through.
    QByteArray finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_data;
    }
    ~PipeReader() { finish(); }

private:
    void run()
    {
        QElapsedTimer clock;
        clock.start();
        char buffer[65536];
        bool writerSeen = false;
        while (clock.elapsed() < 30000) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                writerSeen = true;
                m_data.append(buffer, n);
            } else if (n == 0 && writerSeen) {
                break; // the writer has closed
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            } else {
                ::usleep(1000); // no writer yet, or nothing written yet
            }
        }
        ::close(m_fd);
    }

    int m_fd = -1;
    std::thread m_thread;
    QByteArray m_data;
};
