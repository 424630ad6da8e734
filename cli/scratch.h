#pragma once

#include <QString>
#include <QTemporaryDir>

// A private temporary folder for what travels through standard input and
// output: the engine and the encoder work on files they can scan and seek, so
// "-" as an input is first copied into a file here, and an output "-" is
// written here in full (with its exact header) and then copied to stdout.
// The folder and all in it go when the object does.
class Scratch {
public:
    // The path of a new file named `name` in the folder; empty (with `reason`)
    // when no folder can be made.
    QString path(const QString &name, QString *reason);

    // Copies standard input into `path`; false with a reason on failure or a signal.
    static bool copyStdin(const QString &path, QString *reason);
    // Copies the file `path` to standard output (or the descriptor `fd`, where
    // it stands); false with a reason on failure or a signal.
    static bool copyToStdout(const QString &path, QString *reason, int fd = 1);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};
