#pragma once

// Good and bad files made at test time for the reliability tests: every kind
// of broken or awkward input the program must survive, each written into a
// folder under a descriptive name.

#include <QList>
#include <QString>

namespace filepool {

// One input of the pool.
struct Entry {
    QString name;  // what it is, e.g. "zero bytes"
    QString path;  // where it lies (or would lie: "missing file")
    bool mp3Audio; // an MP3 file the engine can play
    bool wavAudio; // a WAV file the encoder can encode
};

// Writes every kind of input into `dir` and answers them, good ones first:
// a short MP3, a short WAV, then zero bytes, random bytes, a folder, a missing
// file, an unreadable file, a WAV named .mp3, an MP3 named .wav, an MP3 cut
// halfway through a frame and through a frame header, a WAV cut in its header,
// garbage before the first frame and after the last one, a single frame, an
// ID3v2 tag with nothing after it, an ID3v2 size field of 200 MB, a WAV whose
// sizes say 0xFFFFFFFF, a WAV with no data, a one-sample WAV, a 6-channel WAV,
// a 96 kHz WAV, a float WAV far beyond full scale (with NaN and infinities),
// and a good MP3 and WAV at a path with spaces, quotes, a newline and
// non-Latin letters.
QList<Entry> makePool(const QString &dir);

// The awkward name used for the good files at an odd path.
QString oddBaseName();

} // namespace filepool
