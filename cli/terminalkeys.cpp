/*
 * Puts the terminal on standard input into non-canonical mode without echo and saves its earlier
 * settings. A QSocketNotifier on the event loop then reads the bytes as they arrive and passes
 * each one to `onKey`. The destructor removes the notifier first and then restores the saved
 * settings. Any failed check or call in the constructor leaves the terminal unchanged and the
 * object inactive.
 */
#include "terminalkeys.h"

#include <QSocketNotifier>

#include <cerrno>
#include <termios.h>
#include <unistd.h>

struct TerminalKeys::Saved {
    termios settings{};
};

TerminalKeys::TerminalKeys(QObject *context, std::function<void(char key)> onKey)
{
    // Runs only when this process is in the terminal's foreground process group; a background
    // process that changed the settings would get SIGTTOU.
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp())
        return;
    auto saved = std::make_unique<Saved>();
    if (::tcgetattr(STDIN_FILENO, &saved->settings) != 0)
        return;
    termios keys = saved->settings;
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    // With VMIN 1 and VTIME 0, read() returns as soon as one byte is there.
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0)
        return;
    m_saved = std::move(saved);
    m_active = true;
    m_notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, context, [this, onKey] {
        char buffer[64];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // EINTR and EAGAIN keep the notifier enabled for the next key.
        if (got <= 0) {
            // The terminal hung up (or failed): no more keys come from it.
            if (got == 0 || (errno != EINTR && errno != EAGAIN))
                m_notifier->setEnabled(false);
            return;
        }
        for (ssize_t i = 0; i < got; ++i)
            onKey(buffer[i]);
    });
}

TerminalKeys::~TerminalKeys()
{
    m_notifier.reset();
    if (m_saved) {
        // TCSADRAIN: what the position line wrote goes out under the settings it was written in.
        while (::tcsetattr(STDIN_FILENO, TCSADRAIN, &m_saved->settings) != 0 && errno == EINTR) {}
    }
}
