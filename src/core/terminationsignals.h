#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Turns the signals that ask a program to end (SIGINT, SIGTERM, SIGHUP) into
// a Qt signal on the thread that made it, so that the program can close the
// way its user would close it, cleaning up as it goes. The handler only writes
// the signal's number into a pipe; a socket notifier reads it in the event
// loop. One instance at a time; destroying it restores the default handling.
// QtCore only.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier *m_notifier = nullptr;
    QList<int> m_signals;
};
