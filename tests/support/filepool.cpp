/*
 * Fills `dir` with a pool of awkward input files for the player and encoder: good MP3 and WAV,
 * empty, random, truncated, padded, mislabelled, unreadable, oversized and oddly named. Each file
 * is listed by a readable name and its path, with two flags. The flags are true only for entries
 * the pool counts as MP3 or as WAV audio. A cut or garbage-wrapped MP3 still counts, while a lone
 * frame, a file without read permission, or a tag without audio does not. Most entries are cut or
 * patched copies of the two tone files made first.
 */
#include "filepool.h"

#include "testaudio.h"

#include <QDir>
#include <QFile>

#include <sndfile.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace filepool {

using namespace testaudio;

// Holds an apostrophe, double quotes, a newline, and Greek, Cyrillic and CJK text, to stress
// quoting and encoding of paths.
QString oddBaseName()
{
    return QStringLiteral("it's a \"quoted\" name\nwith a newline, Ωμέγα и 曲");
}

QList<Entry> makePool(const QString &dir)
{
    const QDir d(dir);
    QList<Entry> pool;
    // Writes the bytes, then records the entry with its flags.
    auto add = [&](const QString &name, const QString &file, const QByteArray &data, bool mp3, bool wav) {
        const QString path = d.filePath(file);
        writeBytes(path, data);
        pool.append({name, path, mp3, wav});
    };

    const QByteArray mp3 = toneMp3(44100, 2, 1.0, 128);
    const QByteArray wav = toneWav(44100, 2, 22050);

    add(QStringLiteral("good mp3"), QStringLiteral("tone.mp3"), mp3, true, false);
    add(QStringLiteral("good wav"), QStringLiteral("tone.wav"), wav, false, true);
    add(QStringLiteral("zero bytes"), QStringLiteral("empty.mp3"), QByteArray(""), false, false);
    add(QStringLiteral("random bytes"), QStringLiteral("random.mp3"), randomBytes(32 * 1024, 7), false, false);

    // A directory whose name ends in .mp3, and a path never created; neither is written, so both
    // go straight into the list.
    const QString folder = d.filePath(QStringLiteral("folder.mp3"));
    d.mkpath(folder);
    pool.append({QStringLiteral("a folder"), folder, false, false});
    pool.append({QStringLiteral("missing file"), d.filePath(QStringLiteral("missing.mp3")), false, false});

    // Written as a good MP3, then stripped of every permission; its flags are false even though
    // its bytes are valid.
    add(QStringLiteral("unreadable file"), QStringLiteral("unreadable.mp3"), mp3, false, false);
    QFile::setPermissions(d.filePath(QStringLiteral("unreadable.mp3")), QFileDevice::Permissions());

    add(QStringLiteral("wav named .mp3"), QStringLiteral("wave.mp3"), wav, false, true);
    add(QStringLiteral("mp3 named .wav"), QStringLiteral("mpeg.wav"), mp3, true, false);

    // A cut 200 bytes past a frame header falls inside that frame; a cut 2 bytes past it splits
    // the 4-byte header itself.
    const qsizetype mid = frameHeaderAt(mp3, mp3.size() / 2);
    add(QStringLiteral("mp3 cut mid-frame"), QStringLiteral("cut-frame.mp3"), mp3.left(mid + 200), true, false);
    add(QStringLiteral("mp3 cut mid-header"), QStringLiteral("cut-header.mp3"), mp3.left(mid + 2), true, false);
    add(QStringLiteral("wav cut mid-header"), QStringLiteral("cut-header.wav"), wav.left(30), false, false);
    add(QStringLiteral("garbage before the first frame"), QStringLiteral("garbage.mp3"), randomBytes(6000, 11) + mp3,
        true, false);
    add(QStringLiteral("garbage after the last frame"), QStringLiteral("tail.mp3"), mp3 + randomBytes(20000, 13), true,
        false);
    // The LAME header frame and one frame of audio.
    add(QStringLiteral("a single frame"), QStringLiteral("oneframe.mp3"), mp3.left(2 * 417), false, false);
    // The header declares exactly the 200 zero bytes that follow, so the file ends where the tag
    // does.
    add(QStringLiteral("ID3v2 tag and nothing else"), QStringLiteral("tagonly.mp3"),
        id3v2Header(200) + QByteArray(200, '\0'), false, false);
    // 200 << 20 declares a 209,715,200-byte tag, far longer than the MP3 behind it.
    add(QStringLiteral("ID3v2 size of 200 MB"), QStringLiteral("bigtag.mp3"), id3v2Header(200u << 20) + mp3, false,
        false);

    // Both the RIFF size at offset 4 and the size after "data" are set to 0xFFFFFFFF. The data
    // size is patched only if that chunk is found, and the entry still counts as WAV.
    QByteArray huge = wav;
    const qsizetype data = huge.indexOf("data");
    huge.replace(4, 4, QByteArray(4, '\xFF'));
    if (data >= 0)
        huge.replace(data + 4, 4, QByteArray(4, '\xFF'));
    add(QStringLiteral("wav sizes 0xFFFFFFFF"), QStringLiteral("huge-sizes.wav"), huge, false, true);

    // Zero frames of audio, then a single frame of one channel.
    add(QStringLiteral("wav with no data"), QStringLiteral("no-data.wav"), toneWav(44100, 2, 0), false, false);
    add(QStringLiteral("one-sample wav"), QStringLiteral("one-sample.wav"), toneWav(44100, 1, 1), false, true);
    add(QStringLiteral("6-channel wav"), QStringLiteral("six.wav"),
        toneWav(48000, 6, 12000, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16), false, true);
    add(QStringLiteral("96 kHz wav"), QStringLiteral("hi-rate.wav"), toneWav(96000, 2, 24000), false, true);

    // Float samples far beyond full scale, and some that are not numbers at all.
    std::vector<float> loud(size_t(44100) * 2);
    // `i / 2` gives both samples of a frame the same value. An amplitude of 20000 lies far beyond
    // float full scale (±1.0).
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = float(20000.0 * std::sin(2 * std::numbers::pi * 440.0 * double(i / 2) / 44100));
    // Starting at sample 1000 and every 5000 after it, three samples in a row become NaN,
    // +infinity and −infinity.
    for (size_t i = 1000; i < loud.size(); i += 5000) {
        loud[i] = std::numeric_limits<float>::quiet_NaN();
        loud[i + 1] = std::numeric_limits<float>::infinity();
        loud[i + 2] = -std::numeric_limits<float>::infinity();
    }
    add(QStringLiteral("float wav far beyond full scale"), QStringLiteral("loud-float.wav"), floatWav(44100, 2, loud),
        false, true);

    // The same MP3 and WAV bytes as the good entries, so only the path differs.
    add(QStringLiteral("mp3 at an odd path"), oddBaseName() + QStringLiteral(".mp3"), mp3, true, false);
    add(QStringLiteral("wav at an odd path"), oddBaseName() + QStringLiteral(".wav"), wav, false, true);
    return pool;
}

} // namespace filepool
