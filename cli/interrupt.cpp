/*
 * Connects a caller's handler to the program's single termination-signal watcher, so the handler
 * runs on the event loop once a signal is caught, or promptly when one was caught before the call.
 */
#include "interrupt.h"

#include <QCoreApplication>
#include <QTimer>

void Interrupt::onSignal(QObject *context, std::function<void()> handler)
{
    // One watcher for the program's life, made once the application is.
    static TerminationSignals *const watcher = new TerminationSignals(TerminationSignals::AtEnd::Keep,
                                                                      QCoreApplication::instance());
    QObject::connect(watcher, &TerminationSignals::received, context, [handler] {
        if (TerminationSignals::caught())
            handler();
    });
    if (TerminationSignals::caught())
        QTimer::singleShot(0, context, handler);
}
