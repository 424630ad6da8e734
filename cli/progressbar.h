#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

// A one-line progress bar on stderr, drawn only when stderr is a terminal, so
// that logs and pipes get nothing but the messages.
class ProgressBar {
public:
    explicit ProgressBar(qint32 total) : m_total(std::max<qint32>(total, 1)), m_enabled(::isatty(STDERR_FILENO) == 1) {}
    ~ProgressBar() { finish(); }

    void show(qint32 frame)
    {
        if (!m_enabled)
            return;
        const qint32 done = std::clamp<qint32>(frame, 0, m_total);
        const int filled = int(qint64(done) * Width / m_total);
        char bar[Width + 1];
        std::fill(bar, bar + filled, '#');
        std::fill(bar + filled, bar + Width, '-');
        bar[Width] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%% %d/%d frames", bar, int(qint64(done) * 100 / m_total), done, m_total);
        std::fflush(stderr);
        m_drawn = true;
    }

    void finish()
    {
        if (m_drawn)
            std::fputc('\n', stderr);
        m_drawn = false;
    }

private:
    static constexpr int Width = 40;
    qint32 m_total;
    bool m_enabled;
    bool m_drawn = false;
};
