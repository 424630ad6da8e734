#pragma once

#include <QString>

// The checks every conversion (MP3 to WAV, WAV to MP3) makes on its input and
// its output before anything is read or written. The windows' components and
// the companion both ask here, so that they refuse the same things alike:
// - an input that is no regular file (a named pipe, a device, a socket, a
//   folder), which a reader would wait on or read without end;
// - an output that is the input, whatever names it: the same path, a symbolic
//   or a hard link, or a descriptor (/dev/stdout, "-") open on the input;
// - an output name that no file can be given.
// Each answer is a clause ("the output file is the input file"); the caller
// puts it in its own sentence, which names the file as its user knows it.
namespace ConversionPaths {

enum class Fault {
    None,
    Input,         // the input cannot be read as a file (the clause says why)
    OutputIsInput, // writing the output would replace the input
    OutputName,    // no file of the output's name can be made
};

struct Problem {
    Fault fault = Fault::None;
    QString clause;
    explicit operator bool() const { return fault != Fault::None; }
};

struct Output {
    QString path;
    // The open descriptor the output is written through in place of `path`
    // (standard output for "-"), or -1 when `path` is opened.
    int descriptor = -1;
    // The name as the user gave it could not be read as text (a command-line
    // byte string that is not valid UTF-8): what `path` holds is a stand-in.
    bool nameLost = false;
};

// Looks at `input` and `output` in that order and answers the first fault.
// The input is opened as a reader opens it (InputFile::open, which never
// waits on a pipe) and compared with the output by the file it opened, so a
// link or a descriptor to it is recognised whatever its name.
Problem check(const QString &input, const Output &output);

} // namespace ConversionPaths
