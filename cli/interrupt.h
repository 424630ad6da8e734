#pragma once

#include "core/terminationsignals.h"

#include <QObject>

#include <functional>

// The companion's handling of SIGINT, SIGTERM and SIGHUP: the player's
// (TerminationSignals), with the options a command-line program wants. A
// signal ends a command cleanly: the event loop sees it and the command
// cancels what runs, which removes every temporary file; the program then ends
// by the same signal (endBySignalIfCaught()), as a shell expects of a program
// that was interrupted (a loop around it stops too). A blocking read or write
// returns at the signal (no SA_RESTART). A signal that was ignored when the
// program started (nohup, trap '' INT) stays ignored. Audio streamed into a
// pipe whose reader has gone (`| head -c 100`) ends the command as SIGPIPE
// would, see brokenPipe().
namespace Interrupt {

// Installs the handlers; once, early in main().
inline void install()
{
    TerminationSignals::install({.restartCalls = false, .keepIgnored = true});
}

inline bool brokenPipe()
{
    return TerminationSignals::brokenPipe();
}

inline int caught()
{
    return TerminationSignals::caught();
}

inline int exitStatus()
{
    return TerminationSignals::exitStatus();
}

inline void endBySignalIfCaught()
{
    TerminationSignals::endBySignalIfCaught();
}

inline bool waitReady(int fd, short events)
{
    return TerminationSignals::waitReady(fd, events);
}

// Calls `handler` on the event loop's thread once a signal has arrived (at
// once, through the loop, when one already has). Needs a QCoreApplication.
void onSignal(QObject *context, std::function<void()> handler);

} // namespace Interrupt
