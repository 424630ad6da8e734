#pragma once

#include <QObject>

#include <functional>

// SIGINT, SIGTERM and SIGHUP end a command cleanly: the handler only notes the
// signal and writes a byte into a pipe; the event loop sees the pipe, and the
// command cancels what runs, which removes every temporary file. The program
// then ends by the same signal, its default action restored, as a shell
// expects of a program that was interrupted (a loop around it stops too). A
// signal that was ignored when the program started (nohup, trap '' INT) stays
// ignored. SIGPIPE and SIGXFSZ are ignored, so a closed pipe or a file-size
// limit fails a write with a message; but audio streamed into a pipe whose
// reader has gone (`| head -c 100`) ends the command as SIGPIPE would, see
// brokenPipe().
namespace Interrupt {

// Installs the handlers; once, early in main().
void install();
// The output's reader went away (EPIPE): notes SIGPIPE as if it had come, so
// the command stops, cleans up and ends by that signal without a message, as
// a program writing into a closed pipe does. When SIGPIPE was ignored as the
// program started, nothing is noted and the answer is false: the failed write
// is reported as any other. Any thread may call it.
bool brokenPipe();
// The signal caught, or 0.
int caught();
// 128 + caught(): the status a shell shows for a program ended by that signal.
int exitStatus();
// Once the command has cleaned up: when a signal was caught, ends the program
// by that signal (standard output and error flushed first); else returns.
void endBySignalIfCaught();
// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), however long that
// takes: true when it is (or has failed, which the next read or write tells),
// false when a signal has been caught meanwhile or before. Any thread may call it.
bool waitReady(int fd, short events);
// Calls `handler` on the event loop's thread once a signal has arrived (at
// once, through the loop, when one already has). Needs a QCoreApplication.
void onSignal(QObject *context, std::function<void()> handler);

} // namespace Interrupt
