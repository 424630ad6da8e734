#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// Single keys from the terminal on standard input, for play's q and n. While
// an object lives the terminal is in non-canonical mode without echo (Ctrl-C
// and Ctrl-\ still send their signals), and each key pressed reaches `onKey`
// on the event loop's thread. The settings found are put back when the object
// goes: at the end of the files, after q, an error, or SIGINT, SIGTERM or
// SIGHUP, by which the program ends only once its command has returned.
//
// Nothing is changed when standard input is not a terminal, or is one whose
// foreground this process is not in (started with & from a shell).
class TerminalKeys {
public:
    TerminalKeys(QObject *context, std::function<void(char key)> onKey);
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys &) = delete;
    TerminalKeys &operator=(const TerminalKeys &) = delete;

    bool active() const { return m_active; }

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_active = false;
};
