#pragma once

#include <QString>
#include <QTemporaryDir>

// A private temporary folder for what travels through standard input and
// output: the engine and the encoder work on files they can scan and seek, so
// "-" as an input is first copied into a file here, and an output "-" that is
// a file is written here in full (with its exact header) and then copied to
// stdout. (An output into a pipe is streamed instead: Conversion::outputStream().)
// The folder and all in it go when the object does.
//
// The folder lies in $TMPDIR (/tmp when it is not set; a TMPDIR that names no
// folder is an error, never a reason to work elsewhere). While a run lives it
// holds a lock on the folder's file "lock"; a folder of ours whose lock nobody
// holds is what a run killed outright left, and the next run removes it. The
// lock, not a process id, tells: it holds across PID namespaces and over NFS.
class Scratch {
public:
    // Removes the folders of runs that ended without removing theirs.
    Scratch();
    ~Scratch();

    // The path of a new file named `name` in the folder; empty (with `reason`)
    // when no folder can be made.
    QString path(const QString &name, QString *reason);

    // Copies standard input into `path`; false with a reason on failure or a signal.
    static bool copyStdin(const QString &path, QString *reason);
    // Copies the file `path` to standard output (or the descriptor `fd`, where
    // it stands); false with a reason on failure or a signal.
    static bool copyToStdout(const QString &path, QString *reason, int fd = 1);
    // Writes `size` bytes into the descriptor `fd` (`writing` names it in the
    // reason), waiting for it as the copies do, so a signal ends the wait;
    // false with a reason on failure or a signal, and the system's error
    // number in `error` (0 after a signal).
    static bool send(int fd, const char *data, qint64 size, const QString &writing, QString *reason,
                     int *error = nullptr);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_lock = -1;
};
