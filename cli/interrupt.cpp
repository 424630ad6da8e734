#include "interrupt.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Atomic, not merely volatile: a worker thread notes a broken pipe here too.
// (Lock-free, so a signal handler may use it.)
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
int g_pipe[2] = {-1, -1};
// Written with g_pipe but never read: once a signal has come it stays
// readable, so waitReady() on any thread sees it, whenever the event loop
// empties g_pipe.
int g_stopped[2] = {-1, -1};
bool g_brokenPipeIgnored = false; // SIGPIPE was ignored when the program started

extern "C" void noteSignal(int signal)
{
    int none = 0;
    g_caught.compare_exchange_strong(none, signal);
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_pipe[1], &byte, 1);
    (void)!::write(g_stopped[1], &byte, 1);
    errno = saved;
}

QSocketNotifier *notifier()
{
    static QSocketNotifier *watcher = [] {
        auto *n = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(n, &QSocketNotifier::activated, n, [] {
            char buffer[64];
            while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {}
        });
        return n;
    }();
    return watcher;
}

} // namespace

void Interrupt::install()
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(g_stopped, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking read or write returns EINTR
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue; // ignored by whoever started us: it stays so
        ::sigaction(signal, &action, nullptr);
    }
    g_brokenPipeIgnored = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
    std::signal(SIGXFSZ, SIG_IGN);
}

bool Interrupt::brokenPipe()
{
    if (g_brokenPipeIgnored)
        return false;
    noteSignal(SIGPIPE);
    return true;
}

int Interrupt::caught()
{
    return g_caught;
}

int Interrupt::exitStatus()
{
    return 128 + int(g_caught);
}

void Interrupt::endBySignalIfCaught()
{
    const int signal = g_caught;
    if (signal == 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    // Only when the signal could not end the program.
    ::_exit(128 + signal);
}

bool Interrupt::waitReady(int fd, short events)
{
    for (;;) {
        if (g_caught)
            return false;
        // g_stopped keeps its byte for ever: a signal after the check wakes
        // the poll, also on a worker thread while the event loop runs.
        pollfd fds[2] = {{fd, events, 0}, {g_stopped[0], POLLIN, 0}};
        const int ready = ::poll(fds, g_stopped[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR)
            return true; // let the read or write say what is wrong
        if (g_caught)
            return false;
        if (ready > 0 && fds[0].revents != 0)
            return true;
    }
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
