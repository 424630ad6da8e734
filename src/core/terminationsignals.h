#pragma once

#include <QObject>

// The signals that ask a program to end (SIGINT, SIGTERM, SIGHUP), for the
// player and the companion alike. The handler only notes the first signal and
// writes a byte into two pipes: one a watcher (this QObject) reads in the
// event loop, turning each signal into received() on the thread that made it,
// so that the program can close the way its user would close it, cleaning up
// as it goes; the other is never read, so that once a signal has come it stays
// readable and waitReady() on any thread sees it, whenever the event loop has
// emptied the first.
//
// SIGPIPE and SIGXFSZ are ignored, so that a write into a pipe whose reader
// has gone, or past the file size limit, fails (EPIPE, EFBIG) and is reported
// as any failed write instead of ending the program. A writer that would
// rather end as SIGPIPE would end it calls brokenPipe().
//
// QtCore only. The handling is the process's: install() once, early in
// main(); a watcher installs it with the default options if nothing has.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // A blocking call the signal interrupts carries on (SA_RESTART); when
        // false it fails with EINTR, so that a program blocked on a read or a
        // write sees the request at once.
        bool restartCalls = true;
        // A signal ignored when the program started (nohup, trap '' INT)
        // stays ignored.
        bool keepIgnored = false;
    };

    // Installs the handlers; only the first call in a process does.
    static void install(Options options);

    // What destroying a watcher does to the handling.
    enum class AtEnd {
        // The default handling comes back: once the program no longer
        // watches, a signal ends it at once.
        RestoreDefaults,
        Keep, // a signal is still noted, for caught() and waitReady()
    };

    // Watches for signals on this thread (one watcher at a time).
    explicit TerminationSignals(AtEnd atEnd = AtEnd::RestoreDefaults, QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

    // The first signal caught, or 0.
    static int caught();
    // 128 + caught(): the status a shell shows for a program ended by that signal.
    static int exitStatus();
    // Once the program has cleaned up: when a signal was caught, ends the
    // program by that signal, its default action restored (standard output and
    // error flushed first), as a shell expects of a program that was
    // interrupted; else returns.
    static void endBySignalIfCaught();
    // The output's reader went away (EPIPE): notes SIGPIPE as if it had come,
    // so that the program stops, cleans up and ends by that signal, as a
    // program writing into a closed pipe does. When SIGPIPE was ignored as the
    // program started, nothing is noted and the answer is false: the failed
    // write is reported as any other. Any thread may call it.
    static bool brokenPipe();
    // Waits until `fd` is ready for `events` (POLLIN, POLLOUT), however long
    // that takes: true when it is (or has failed, which the next read or write
    // tells), false when a signal has been caught meanwhile or before. Any
    // thread may call it.
    static bool waitReady(int fd, short events);

signals:
    void received(int signalNumber);

private:
    void readPending();

    class QSocketNotifier *m_notifier = nullptr;
    AtEnd m_atEnd;
};
