#pragma once

#include <QObject>

#include <functional>

// SIGINT, SIGTERM and SIGHUP end a command cleanly: the handler only notes the
// signal and writes a byte into a pipe; the event loop sees the pipe, and the
// command cancels what runs, which removes every temporary file, then exits
// with 128 + the signal's number (130, 143, 129). SIGPIPE and SIGXFSZ are
// ignored, so a closed pipe or a file-size limit fails a write with a message.
namespace Interrupt {

// Installs the handlers; once, first thing in main().
void install();
// The signal caught, or 0.
int caught();
// 128 + caught().
int exitStatus();
// Calls `handler` on the event loop's thread once a signal has arrived (at
// once, through the loop, when one already has). Needs a QCoreApplication.
void onSignal(QObject *context, std::function<void()> handler);

} // namespace Interrupt
