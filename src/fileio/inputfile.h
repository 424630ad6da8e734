#pragma once

#include <QString>

// Input files are regular files. A named pipe, a device or a socket given as
// an input would make a reader wait for a writer, or read without end; every
// reader opens its input here, so that such a path is refused at once.
namespace InputFile {

// Opens the regular file `path` read-only. Never waits: a path that is not a
// regular file is refused before it is opened, and the open itself does not
// block should one be put in its place meanwhile. Answers the descriptor
// (close-on-exec, blocking reads), or -1 with `reason` set to a clause such as
// "the file does not exist", "it is a folder, not a file" or "it is not a
// regular file (a named pipe)".
int open(const QString &path, QString *reason);

// Why `path` is no input, as open() would answer, without opening it (for a
// check before the work starts): empty for a regular file, else a clause such
// as "the file does not exist", "it is a symbolic link to a file that does
// not exist" or "it is not a regular file (a socket)".
QString problem(const QString &path);

} // namespace InputFile
