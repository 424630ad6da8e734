#pragma once

#include <QStringList>

// The `encode` command: IN.wav OUT.mp3 [--rate 32000|44100|48000] [--bitrate BITS]
//
// `args` are the words after the command's name. The WAV file is encoded by the
// encoder object, driven as the encoder window drives it: the chosen rate and
// bitrate are written first, then Open, then Encode, and the command waits for
// the final progress report. Prints a one-line JSON summary on stdout, and a
// progress bar on stderr when stderr is a terminal.
//
// Exit status: 0 done; 1 the input cannot be read or the output cannot be
// written (one line on stderr says why); 2 wrong usage.
// Needs a QCoreApplication (it creates one when there is none).
int runEncodeCommand(const QStringList &args);
