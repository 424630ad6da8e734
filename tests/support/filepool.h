#pragma once

// Good and bad files made at test time for the reliability tests: a tone as an
// MP3 file (LAME) and as WAV files in several layouts (libsndfile), and every
// kind of broken or awkward input the program must survive, each written into
// a folder under a descriptive name.

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

namespace filepool {

// A sine tone (440 Hz, 660 Hz on the second channel) encoded by LAME at
// constant bitrate with the Xing/LAME header frame.
QByteArray toneMp3(int rate, int channels, double seconds, int kbps);
// A sine tone written by libsndfile; `format` is a libsndfile format.
QByteArray toneWav(int rate, int channels, qint64 frames, int format = 0);
// A 32-bit float WAV file holding `samples` (interleaved) exactly as given.
QByteArray floatWav(int rate, int channels, const std::vector<float> &samples);

QByteArray randomBytes(qsizetype size, quint32 seed);
// An ID3v2.4 tag header whose size field claims `size` bytes.
QByteArray id3v2Header(quint32 size);
// The offset of the first MPEG frame header at or after `from`, or -1.
qsizetype frameHeaderAt(const QByteArray &mp3, qsizetype from);

bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);

// What libmpg123 and libsndfile, on their own, make of a written file.
struct AudioFacts {
    bool ok = false;
    long rate = 0;
    int channels = 0;
    qint64 frames = 0; // MPEG frames for an MP3 file, samples per channel for a WAV file
};
AudioFacts inspectMp3(const QString &path);
AudioFacts inspectWav(const QString &path);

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
// garbage before the first frame, an ID3v2 size field of 200 MB, a WAV whose
// sizes say 0xFFFFFFFF, a WAV with no data, a one-sample WAV, a 6-channel WAV,
// a 96 kHz WAV, a float WAV far beyond full scale (with NaN and infinities),
// and a good MP3 and WAV at a path with spaces, quotes, a newline
// and non-Latin letters.
QList<Entry> makePool(const QString &dir);

// The awkward name used for the good files at an odd path.
QString oddBaseName();

} // namespace filepool
