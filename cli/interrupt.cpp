#include "interrupt.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_caught = 0;
int g_pipe[2] = {-1, -1};

extern "C" void noteSignal(int signal)
{
    if (g_caught == 0)
        g_caught = signal;
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

QSocketNotifier *notifier()
{
    static QSocketNotifier *watcher = [] {
        auto *n = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(n, &QSocketNotifier::activated, n, [] {
            char buffer[64];
            while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
            }
        });
        return n;
    }();
    return watcher;
}

} // namespace

void Interrupt::install()
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking read or write returns EINTR
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int Interrupt::caught()
{
    return g_caught;
}

int Interrupt::exitStatus()
{
    return 128 + int(g_caught);
}

void Interrupt::onSignal(QObject *context, std::function<void()> handler)
{
    QObject::connect(notifier(), &QSocketNotifier::activated, context, [handler] {
        if (g_caught)
            handler();
    });
    if (g_caught)
        QTimer::singleShot(0, context, handler);
}
