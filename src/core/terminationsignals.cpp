#include "core/terminationsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kEndRequests[] = {SIGINT, SIGTERM, SIGHUP};

// Atomic, not merely volatile: a worker thread notes a broken pipe here too.
// (Lock-free, so a signal handler may use it.)
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
int g_pipe[2] = {-1, -1};    // read by the watcher: one byte, the signal's number, per signal
int g_stopped[2] = {-1, -1}; // never read: readable for ever once a signal has come
bool g_installed = false;
bool g_brokenPipeIgnored = false; // SIGPIPE was ignored when the program started
bool g_handled[NSIG] = {};        // the signals the handler was installed for

extern "C" void noteSignal(int signalNumber)
{
    int none = 0;
    g_caught.compare_exchange_strong(none, signalNumber);
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // Full pipe: a signal is already waiting to be read, which does as well.
    (void)!::write(g_pipe[1], &number, 1);
    (void)!::write(g_stopped[1], &number, 1);
    errno = saved;
}

} // namespace

void TerminationSignals::install(Options options)
{
    if (g_installed)
        return;
    g_installed = true;
    g_brokenPipeIgnored = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
    std::signal(SIGXFSZ, SIG_IGN);
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(g_stopped, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = options.restartCalls ? SA_RESTART : 0;
    for (const int number : kEndRequests) {
        struct sigaction before {};
        if (options.keepIgnored && ::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue; // ignored by whoever started us: it stays so
        g_handled[number] = ::sigaction(number, &action, nullptr) == 0;
    }
}

TerminationSignals::TerminationSignals(AtEnd atEnd, QObject *parent) : QObject(parent), m_atEnd(atEnd)
{
    install({});
    if (g_pipe[0] < 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
}

TerminationSignals::~TerminationSignals()
{
    if (m_atEnd != AtEnd::RestoreDefaults)
        return;
    for (const int number : kEndRequests) {
        if (g_handled[number])
            ::signal(number, SIG_DFL);
        g_handled[number] = false;
    }
}

void TerminationSignals::readPending()
{
    unsigned char numbers[64];
    ssize_t got;
    while ((got = ::read(g_pipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            emit received(numbers[i]);
    }
}

int TerminationSignals::caught()
{
    return g_caught;
}

int TerminationSignals::exitStatus()
{
    return 128 + int(g_caught);
}

void TerminationSignals::endBySignalIfCaught()
{
    const int signalNumber = g_caught;
    if (signalNumber == 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signalNumber);
    // Only when the signal could not end the program.
    ::_exit(128 + signalNumber);
}

bool TerminationSignals::brokenPipe()
{
    if (g_brokenPipeIgnored)
        return false;
    noteSignal(SIGPIPE);
    return true;
}

bool TerminationSignals::waitReady(int fd, short events)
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
