// The `encode` command: arguments, exit status, the summary line and the messages.
#include "support/companionrun.h"
#include "support/filebytes.h"
#include "support/testaudio.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sndfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cmath>

using namespace testaudio;

namespace {

// The ReplayGain fields of the LAME tag in an MP3's header frame, read by hand.
struct LameTagGain {
    // Set only when the frame holds an Info or Xing tag followed by "LAME"; otherwise every other
    // field keeps its default.
    bool found = false;
    int nameCode = 0;   // 1: radio (track) gain
    int originator = 0; // 3: set automatically
    // Signed, in steps of 0.1 dB, since the field stores tenths under a separate sign bit.
    double gainDb = 0.0;
    // Scaled so that 1.0 is full scale.
    double peak = 0.0;
    // Whether the CRC stored at the end of the LAME tag equals the one worked out over the frame's
    // bytes before it.
    bool crcOk = false;
};

// Skips a leading ID3v2 tag to reach the first frame, then reads fixed offsets from its Xing/Info
// header. A layout it does not recognise gives a result with found false, not an error.
LameTagGain readLameTagGain(const QString &path)
{
    LameTagGain tag;
    QByteArray bytes = fileBytes(path);
    // ID3v2 sizes are syncsafe: seven bits from each of bytes 6 to 9, not counting the tag's
    // ten-byte header. Example: bytes 00 00 02 01 give 2<<7 | 1 = 257, so the frame starts 267
    // bytes in.
    if (bytes.startsWith("ID3") && bytes.size() > 10) {
        const auto b = [&](int i) { return quint32(quint8(bytes[i]) & 0x7F); };
        bytes = bytes.mid(10 + qsizetype(b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9)));
    }
    const auto *frame = reinterpret_cast<const quint8 *>(bytes.constData());
    // Two hundred bytes cover every offset read below; the CRC's last byte lies at index 191 at
    // most. A tag size past the end of the file leaves an empty array, which also stops here.
    if (bytes.size() < 200 || frame[0] != 0xFF)
        return tag;
    // The channel mode is in the top two bits of the header's fourth byte. Mode 11 is single
    // channel, whose side information takes 17 bytes; the other modes take 32. Both follow the
    // 4-byte header, so a stereo frame has Xing at 36 and LAME at 156.
    const qsizetype xing = 4 + ((frame[3] & 0xC0) == 0xC0 ? 17 : 32); // MPEG-1
    // The offset adds 4+4+4+4+100+4: the tag name, flags, frame count, byte count, the table and
    // the quality.
    const qsizetype lame = xing + 120;                                // every Xing field present
    if (bytes.mid(xing, 4) != "Info" && bytes.mid(xing, 4) != "Xing")
        return tag;
    if (bytes.mid(lame, 4) != "LAME")
        return tag;
    tag.found = true;
    // Big-endian 32 bits with 1 << 23 as full scale: 0x00400000 gives 0.5.
    const quint32 peak = quint32(frame[lame + 11]) << 24 | quint32(frame[lame + 12]) << 16
        | quint32(frame[lame + 13]) << 8 | frame[lame + 14];
    tag.peak = peak / double(1 << 23);
    // Big-endian 16 bits: three bits of name code, three of originator, a sign bit and nine bits
    // of tenths. Example 0x2C1E: name 1, originator 3, sign clear, 30 tenths, so +3.0 dB.
    const int field = frame[lame + 15] << 8 | frame[lame + 16];
    tag.nameCode = field >> 13;
    tag.originator = (field >> 10) & 7;
    tag.gainDb = ((field & 0x200) ? -1 : 1) * (field & 0x1FF) / 10.0;
    quint16 crc = 0; // CRC-16/ARC of the frame before the CRC field
    // Runs bit by bit, low bit first, over every byte from the frame header up to the CRC field:
    // 190 bytes for stereo.
    for (qsizetype i = 0; i < lame + 34; ++i) {
        crc ^= frame[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    // The stored CRC is the big-endian pair of bytes right after the covered range.
    tag.crcOk = crc == (frame[lame + 34] << 8 | frame[lame + 35]);
    return tag;
}

// The TXXX frame `description` of the MP3's ID3v2 tag, through TagLib; empty when none.
QString userText(const QString &path, const char *description)
{
    // Opened without reading audio properties, since only the tag is read.
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    // With false, a file that has no ID3v2 tag gives null rather than getting an empty tag made
    // for it.
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
    if (!tag)
        return {};
    auto *frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, description);
    // A TXXX frame's first field is its description and its second is the value; a frame with no
    // value counts as absent.
    if (!frame || frame->fieldList().size() < 2)
        return {};
    // to8Bit(true) gives UTF-8, so text beyond ASCII survives.
    return QString::fromStdString(frame->fieldList()[1].to8Bit(true));
}

// The format tags ffprobe reads from the file, by key.
QMap<QString, QString> ffprobeTags(const QString &path)
{
    // If ffprobe is not found, the start fails and the wait below returns false, so the map comes
    // back empty.
    QProcess probe;
    probe.start(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                {"-v", "error", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1", path});
    QMap<QString, QString> tags;
    if (!probe.waitForFinished(60000))
        return tags;
    // Each tag arrives as "TAG:key=value". The value keeps any further '=' because section takes
    // field 1 to the end. Example: "TAG:REPLAYGAIN_TRACK_GAIN=-3.21 dB" maps to "-3.21 dB".
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("TAG:")))
            tags.insert(line.mid(4).section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return tags;
}

} // namespace

// Runs the companion program as a separate process and checks its exit status, stdout, stderr and
// the files it leaves. initTestCase runs first and writes the WAV that most slots encode.
class TestEncodeCommand : public QObject {
    Q_OBJECT

    using Run = CompanionRun;
    // Every call puts the encode subcommand first and allows a minute per run.
    static Run run(const QStringList &args)
    {
        return runCompanion(QStringList{QStringLiteral("encode")} + args, {.timeoutMs = 60000});
    }

    // Holds every file the tests make; it is removed together with the object.
    QTemporaryDir m_dir;
    // Two seconds at 44.1 kHz, with a blank in its name.
    QString m_wav;

private slots:
    void initTestCase()
    {
        m_wav = m_dir.filePath("in put.wav");
        QVERIFY(writeWav(m_wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100 * 2, {{440, 0.5}, {1000, 0.25}}));
    }

    void encodes_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bitRate");
        // The rate and bitrate columns give what the summary and the first MP3 frame must show.
        QTest::newRow("nothing chosen") << QStringList{} << 44100 << 128000;
        QTest::newRow("rate and bitrate") << QStringList{"--rate", "32000", "--bitrate", "64000"} << 32000 << 64000;
        // 100000 bit/s is not an offered bitrate; the row expects 96000.
        QTest::newRow("joined values, bitrate snapped")
            << QStringList{"--bitrate=100000", "--rate=44100"} << 44100 << 96000;
        // The forms lame's users type: kbit/s, with or without "k", and -b.
        QTest::newRow("--bitrate 160") << QStringList{"--bitrate", "160"} << 44100 << 160000;
        QTest::newRow("--bitrate 64k") << QStringList{"--bitrate", "64k"} << 44100 << 64000;
        QTest::newRow("-b 192") << QStringList{"-b", "192"} << 44100 << 192000;
        QTest::newRow("-b256, -n joined") << QStringList{"-nb256"} << 44100 << 256000;
        QTest::newRow("--bitrate=112K") << QStringList{"--bitrate=112K"} << 44100 << 112000;
    }

    // Exit 0, one JSON line on stdout, nothing on stderr (not a terminal), and the MP3 file.
    void encodes()
    {
        QFETCH(QStringList, options);
        QFETCH(int, rate);
        QFETCH(int, bitRate);

        // The data tag goes into the file name, so each row writes a file of its own.
        const QString mp3 = m_dir.filePath(QString("out %1.mp3").arg(QTest::currentDataTag()));
        const Run result = run(QStringList{m_wav, mp3} + options);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.err, QByteArray());
        QVERIFY(result.out.endsWith('\n'));
        // Together with the check above, this makes stdout exactly one line.
        QCOMPARE(result.out.count('\n'), 1);
        const QJsonObject summary = QJsonDocument::fromJson(result.out).object();
        QCOMPARE(summary.value("command").toString(), QString("encode"));
        QCOMPARE(summary.value("input").toString(), m_wav);
        QCOMPARE(summary.value("output").toString(), mp3);
        QCOMPARE(summary.value("sampleRate").toInt(), rate);
        QCOMPARE(summary.value("bitRate").toInt(), bitRate);
        QCOMPARE(summary.value("version").toInt(), 1);
        QVERIFY(summary.value("elapsedSeconds").isDouble());

        // The MP3 itself is scanned, so the summary is checked against the file rather than
        // trusted.
        const Mp3Frames frames = scanFrames(mp3);
        QVERIFY(frames.ok);
        QCOMPARE(frames.sampleRate, long(rate));
        // The header frame is counted apart from the audio frames.
        QCOMPARE(frames.frames, long(summary.value("frames").toInt() + summary.value("headerFrames").toInt()));
        // The first frame's bitrate in kbit/s: 64000 gives 64.
        QCOMPARE(frames.bitratesKbps.front(), bitRate / 1000);
    }

    void refuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        // The same path that initTestCase wrote into m_wav; data functions run after initTestCase.
        const QString wav = m_dir.filePath("in put.wav");
        const QString mp3 = m_dir.filePath("refused.mp3");
        const QString missing = m_dir.filePath("missing.wav");
        // Status 1 rows are problems with files and status 2 rows are usage errors. Each message
        // is matched as a substring of stderr.
        QTest::newRow("missing input") << QStringList{
            missing,
            mp3} << 1 << QString("mp3vantor32-cli: Cannot encode \"%1\": the file does not exist.").arg(missing);
        QTest::newRow("output folder missing")
            << QStringList{wav, m_dir.filePath("nowhere/out.mp3")} << 1 << QString("does not exist");
        QTest::newRow("output is the input")
            << QStringList{wav, wav} << 1 << QString("the output file is the input file");
        QTest::newRow("no arguments") << QStringList{} << 2 << QString("Try \"mp3vantor32-cli encode --help\".");
        QTest::newRow("one file") << QStringList{wav} << 2 << QString("expected an input file and an output file");
        QTest::newRow("three files") << QStringList{wav, mp3, mp3} << 2 << QString("expected an input");
        QTest::newRow("rate not offered")
            << QStringList{wav, mp3, "--rate", "22050"} << 2 << QString("--rate takes 32000, 44100 or 48000");
        QTest::newRow("rate without value") << QStringList{wav, mp3, "--rate"} << 2 << QString("--rate needs a value");
        QTest::newRow("bitrate not a number")
            << QStringList{wav, mp3, "--bitrate", "fast"} << 2 << QString("--bitrate takes kbit/s such as 128");
        QTest::newRow("bitrate k and too high")
            << QStringList{wav, mp3, "-b", "2000k"} << 2 << QString("not \"2000k\"");
        QTest::newRow("bitrate without value")
            << QStringList{wav, mp3, "-b"} << 2 << QString("-b (--bitrate) needs a value");
        QTest::newRow("unknown option") << QStringList{wav, mp3, "--fast"} << 2 << QString("unknown option \"--fast\"");
        QTest::newRow("no threads") << QStringList{wav, mp3, "--threads", "0"} << 2
                                    << QString("--threads takes a number of cores from 1 to 256, not \"0\"");
    }

    // --threads N encodes a long file in segments on N cores, at a variable
    // and at a constant bitrate, --threads 1 on one; both hold the same frames
    // and samples. A batch shares the cores out among the files it encodes at once.
    void threads()
    {
        const QString wav = m_dir.filePath("long.wav");
        QVERIFY(writeWav(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100 * 50, {{440, 0.5}, {1000, 0.25}}));
        // -v sends progress lines, including the segment lines checked below, to stderr. -V2 asks
        // for a variable bitrate; leaving it out gives a constant one.
        const Run one = run({"-v", "-V2", "--threads", "1", wav, m_dir.filePath("one.mp3")});
        const Run two = run({"-v", "-V2", "--threads", "2", wav, m_dir.filePath("two.mp3")});
        const Run constant = run({"-v", "--threads", "2", wav, m_dir.filePath("constant.mp3")});
        QCOMPARE(constant.status, 0);
        QVERIFY2(constant.err.contains("long.wav: encoded in 2 segments at once; 1 joins"), constant.err.constData());
        // Fifty seconds must decode to exactly 44100 * 50 samples, so joined segments neither drop
        // nor repeat samples.
        QCOMPARE(decode(m_dir.filePath("constant.mp3")).length, qint64(44100 * 50));
        QCOMPARE(one.status, 0);
        QCOMPARE(two.status, 0);
        QVERIFY2(!one.err.contains("segments"), one.err.constData());
        QVERIFY2(two.err.contains("long.wav: encoded in 2 segments at once; 1 joins"), two.err.constData());
        const QJsonObject a = QJsonDocument::fromJson(one.out).object();
        const QJsonObject b = QJsonDocument::fromJson(two.out).object();
        // One core and two cores must report the same frame and sample counts.
        QCOMPARE(b.value("frames"), a.value("frames"));
        QCOMPARE(b.value("samples"), a.value("samples"));
        QCOMPARE(decode(m_dir.filePath("two.mp3")).length, qint64(44100 * 50));

        const QString out = m_dir.filePath("batch");
        QVERIFY(QDir().mkpath(out));
        QVERIFY(QFile::copy(wav, m_dir.filePath("long2.wav")));
        // The eight cores asked for are shared between the two files encoded at once.
        const Run batch = run(
            {"-v", "-V2", "--jobs", "2", "--threads", "8", "--output-dir", out, wav, m_dir.filePath("long2.wav")});
        QCOMPARE(batch.status, 0);
        // Half the machine's thread count must exceed one for each file to report segments. With
        // 8, 8/2 = 4 and both files report; with 3, 3/2 = 1 and neither does.
        const bool shared = QThread::idealThreadCount() / 2 > 1;
        QCOMPARE(batch.err.count("encoded in 2 segments"), shared ? 2 : 0);
    }

    // Exit 1 for files with one line on stderr, exit 2 for usage; nothing on stdout, no file.
    void refuses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);

        // Hidden files are listed too, so any file a refused run leaves behind shows up as a
        // difference.
        const QStringList before = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
        const Run result = run(args);
        QCOMPARE(result.status, status);
        QCOMPARE(result.out, QByteArray());
        QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
        // A file problem takes exactly one line on stderr.
        if (status == 1)
            QCOMPARE(result.err.count('\n'), 1);
        // A usage error takes its message line plus the line that points to --help.
        if (status == 2) {
            QCOMPARE(result.err.count('\n'), 2);
            QVERIFY(result.err.endsWith("Try \"mp3vantor32-cli encode --help\".\n"));
        }
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    }

    void otherSoundFiles_data()
    {
        // Paired with wavFormat, so the WAV holds samples of the same type and depth.
        QTest::addColumn<int>("format");    // the container and sample type
        QTest::addColumn<int>("wavFormat"); // the WAV file of the same samples
        QTest::addColumn<int>("rate");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("kind"); // what --verbose calls it

        const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // The last column is what the verbose line must name, for example "W64" for Wave64.
        QTest::newRow("AIFF") << (SF_FORMAT_AIFF | SF_FORMAT_PCM_16) << wav16 << 44100 << QStringList{} << "AIFF";
        // libsndfile writes float samples as AIFF-C.
        QTest::newRow("AIFF-C float, VBR") << (SF_FORMAT_AIFF | SF_FORMAT_FLOAT) << (SF_FORMAT_WAV | SF_FORMAT_FLOAT)
                                           << 48000 << QStringList{"-V2"} << "AIFF";
        QTest::newRow("FLAC") << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << wav16 << 44100 << QStringList{} << "FLAC";
        QTest::newRow("FLAC 24-bit, mono MP3")
            << (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << (SF_FORMAT_WAV | SF_FORMAT_PCM_24) << 44100
            << QStringList{"--mono", "-b", "96"} << "FLAC";
        // A rate MPEG-1 does not have goes through the resampler alike.
        QTest::newRow("FLAC 22050 Hz") << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << wav16 << 22050 << QStringList{}
                                       << "FLAC";
        QTest::newRow("CAF") << (SF_FORMAT_CAF | SF_FORMAT_PCM_16) << wav16 << 32000 << QStringList{} << "CAF";
        QTest::newRow("AU") << (SF_FORMAT_AU | SF_FORMAT_PCM_16) << wav16 << 44100 << QStringList{} << "AU";
        QTest::newRow("Wave64") << (SF_FORMAT_W64 | SF_FORMAT_PCM_16) << wav16 << 44100 << QStringList{} << "W64";
    }

    // The same samples in another container encode to the very bytes their WAV
    // file encodes to, with the same summary: by name, from standard input and
    // in a batch, where NAME.flac becomes DIR/NAME.mp3.
    void otherSoundFiles()
    {
        QFETCH(int, format);
        QFETCH(int, wavFormat);
        QFETCH(int, rate);
        QFETCH(QStringList, options);
        QFETCH(QString, kind);

        QTemporaryDir dir;
        const QString wav = dir.filePath("same.wav");
        const QString other = dir.filePath("same.sound");
        // One and a half seconds: 66150 frames at 44100 Hz and 33075 at 22050 Hz.
        const qint64 frames = rate * 3 / 2;
        const std::vector<Tone> tones{{440, 0.5}, {1000, 0.25}};
        QVERIFY(writeWav(wav, wavFormat, rate, frames, tones));
        // The name ends in .sound, so only the file's contents can tell the encoder what it is.
        QVERIFY(writeWav(other, format, rate, frames, tones));

        const Run fromWav = run(QStringList{wav, dir.filePath("wav.mp3")} + options);
        QCOMPARE(fromWav.status, 0);
        const QByteArray expected = fileBytes(dir.filePath("wav.mp3"));
        QVERIFY(scanFrames(dir.filePath("wav.mp3")).ok);
        QJsonObject wavSummary = QJsonDocument::fromJson(fromWav.out).object();
        // input, output and elapsedSeconds differ from run to run, so they are dropped from both
        // sides; every other key must equal the WAV's summary.
        const auto sameSummary = [&wavSummary](QJsonObject summary) {
            for (const char *key : {"input", "output", "elapsedSeconds"})
                summary.remove(QLatin1String(key));
            QJsonObject reference = wavSummary;
            for (const char *key : {"input", "output", "elapsedSeconds"})
                reference.remove(QLatin1String(key));
            return summary == reference;
        };

        const QString mp3 = dir.filePath("other.mp3");
        // Here -v comes before the subcommand; the verbose line must then read, for example, ":
        // FLAC, 22050 Hz, ".
        const Run byName = runCompanion(QStringList{"-v", "encode", other, mp3} + options, {.timeoutMs = 60000});
        QVERIFY2(byName.status == 0, byName.err.constData());
        QVERIFY2(byName.err.contains(QStringLiteral(": %1, %2 Hz, ").arg(kind).arg(rate).toUtf8()),
                 byName.err.constData());
        QVERIFY(sameSummary(QJsonDocument::fromJson(byName.out).object()));
        QVERIFY2(fileBytes(mp3) == expected, "the MP3 differs from the WAV file's");

        const QString piped = dir.filePath("piped.mp3");
        // "-" as the input makes the companion read the file fed to its standard input.
        const Run fromStdin = runCompanion(QStringList{"encode", "-", piped} + options,
                                           {.stdinFile = other, .timeoutMs = 60000});
        QVERIFY2(fromStdin.status == 0, fromStdin.err.constData());
        QVERIFY(fileBytes(piped) == expected);

        const QString named = dir.filePath("song.flac");
        QVERIFY(QFile::copy(other, named));
        QVERIFY(QDir(dir.path()).mkdir("out"));
        // No output path is given; the output directory alone decides where the MP3 goes, and its
        // bytes must still match the WAV's.
        const Run batch = run(QStringList{"--output-dir", dir.filePath("out"), named} + options);
        QVERIFY2(batch.status == 0, batch.err.constData());
        QVERIFY(fileBytes(dir.filePath("out/song.mp3")) == expected);
    }

    // Sound files the encoder cannot take are refused by what they are, whatever their name.
    void otherSoundFilesRefused_data()
    {
        // The row's name also decides, in the test below, what gets written under it.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString notTaken("it is not a sound file that can be encoded (WAV, AIFF, FLAC, CAF, AU or W64).");
        QTest::newRow("Ogg Vorbis") << "lossy.ogg" << notTaken;
        QTest::newRow("MP3 named .flac") << "song.flac" << notTaken;
        // clang-format off
        QTest::newRow("FLAC cut in its header") << "cut.flac" << QString("it is damaged or not a sound file");
        QTest::newRow("empty AIFF") << "empty.aiff" << QString("it holds no audio.");
        // clang-format on
    }

    void otherSoundFilesRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QString input = dir.filePath(name);
        const std::vector<Tone> tones{{440, 0.5}};
        // Each branch makes one case: Ogg through libsndfile, MP3 bytes under a FLAC name, a FLAC
        // file cut to its first 20 bytes, and an AIFF with zero frames.
        if (name == "lossy.ogg") {
            QVERIFY(writeWav(input, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 44100, tones));
        } else if (name == "song.flac") {
            QVERIFY(writeBytes(input, toneMp3(44100, 2, 1, 128)));
        } else if (name == "cut.flac") {
            QVERIFY(writeWav(input, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 44100, tones));
            QVERIFY(writeBytes(input, fileBytes(input).left(20)));
        } else {
            QVERIFY(writeWav(input, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 0, tones));
        }
        // Every case must give exit 1, one stderr line naming the input, nothing on stdout and no
        // output file.
        const Run result = run({input, dir.filePath("out.mp3")});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(result.err.count('\n'), 1);
        QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
        QVERIFY2(result.err.contains(input.toUtf8()), result.err.constData());
        QVERIFY(!QFileInfo::exists(dir.filePath("out.mp3")));
    }

    // --replaygain: the track gain and peak in the LAME tag (its CRC made
    // anew) and as TXXX frames that TagLib and ffprobe read, the two agreeing
    // to the field's 0.1 dB; the gain within 0.1 dB of what the lame program
    // works out for the same input and settings. Resampled, VBR, mono and
    // ID3v2.3 alike.
    void replayGain_data()
    {
        QTest::addColumn<QStringList>("options");
        // Options for the lame program with the same settings, so its gain can serve as a
        // reference.
        QTest::addColumn<QStringList>("lameOptions");
        QTest::newRow("constant bitrate") << QStringList{} << QStringList{"-b", "128"};
        QTest::newRow("VBR") << QStringList{"--vbr", "2"} << QStringList{"-V", "2"};
        QTest::newRow("mono, with a title, ID3v2.3")
            << QStringList{"--mono", "--title", "Quiet", "--id3v2.3"} << QStringList{"-b", "128", "-m", "m"};
        QTest::newRow("resampled to 48 kHz")
            << QStringList{"--rate", "48000"} << QStringList{"-b", "128", "--resample", "48"};
    }

    void replayGain()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, lameOptions);
        const QString lameProgram = QStandardPaths::findExecutable(QStringLiteral("lame"));
        // A missing tool fails the row rather than skipping it.
        QVERIFY2(!lameProgram.isEmpty(), "lame is not installed (scripts/setup.sh installs it)");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty(),
                 "ffprobe is not installed (scripts/setup.sh installs ffmpeg)");
        const QString mp3 = m_dir.filePath(QStringLiteral("gain %1.mp3").arg(QTest::currentDataTag()));
        const Run result = run(QStringList{"--replaygain", m_wav, mp3} + options);
        QVERIFY2(result.status == 0, result.err.constData());

        const QString gainText = userText(mp3, "REPLAYGAIN_TRACK_GAIN");
        const QString peakText = userText(mp3, "REPLAYGAIN_TRACK_PEAK");
        // The gain is a sign, digits, two decimals and " dB"; the peak is one digit and six
        // decimals. Examples: "+3.21 dB" and "0.500000".
        static const QRegularExpression gainForm(QStringLiteral("^[+-][0-9]+\\.[0-9]{2} dB$"));
        static const QRegularExpression peakForm(QStringLiteral("^[0-9]\\.[0-9]{6}$"));
        QVERIFY2(gainForm.match(gainText).hasMatch(), qPrintable(gainText));
        QVERIFY2(peakForm.match(peakText).hasMatch(), qPrintable(peakText));
        const QMap<QString, QString> probed = ffprobeTags(mp3);
        QCOMPARE(probed.value("REPLAYGAIN_TRACK_GAIN"), gainText);
        QCOMPARE(probed.value("REPLAYGAIN_TRACK_PEAK"), peakText);
        if (options.contains("--title"))
            QCOMPARE(probed.value("title"), QString("Quiet"));

        // chopped(3) drops " dB", so "+3.21 dB" gives 3.21.
        const double gain = gainText.chopped(3).toDouble();
        const double peak = peakText.toDouble();
        const QJsonObject summary = QJsonDocument::fromJson(result.out).object();
        // The summary must carry exactly the figures the tag's text shows.
        QCOMPARE(summary.value("replayGainDb").toDouble(), gain);
        QCOMPARE(summary.value("replayGainPeak").toDouble(), peak);
        // The louder channel's peak is half of full scale (0.95 of it at a
        // constant bitrate, as LAME scales); mixed to mono, at most 0.375.
        QVERIFY2(options.contains("--mono") ? peak > 0.3 && peak <= 0.375 : peak >= 0.474 && peak <= 0.501,
                 qPrintable(peakText));

        const LameTagGain field = readLameTagGain(mp3);
        QVERIFY(field.found);
        QVERIFY(field.crcOk);
        QCOMPARE(field.nameCode, 1);
        QCOMPARE(field.originator, 3);
        // The field keeps tenths, so rounding a two-decimal gain moves it by at most 0.05: -3.26
        // dB is stored as -3.3.
        QVERIFY2(std::abs(field.gainDb - gain) <= 0.05 + 1e-9,
                 qPrintable(QStringLiteral("field %1, TXXX %2").arg(field.gainDb).arg(gain)));
        // The six decimals of the text add up to half a millionth to the allowed difference.
        QVERIFY(std::abs(field.peak - peak) <= 1e-6 + 0.5e-6);

        // lame analyses by default (its --replaygain-fast) and writes the same field.
        const QString lameMp3 = m_dir.filePath(QStringLiteral("lame %1.mp3").arg(QTest::currentDataTag()));
        QProcess lame;
        // --silent keeps lame quiet; only its exit code and its file are checked.
        lame.start(lameProgram, QStringList{"--silent"} + lameOptions + QStringList{m_wav, lameMp3});
        QVERIFY(lame.waitForFinished(60000));
        QCOMPARE(lame.exitCode(), 0);
        const LameTagGain reference = readLameTagGain(lameMp3);
        QVERIFY(reference.found && reference.crcOk);
        QCOMPARE(reference.nameCode, 1);
        // lame's own analysis may differ slightly, so up to 0.1 dB is allowed.
        QVERIFY2(std::abs(reference.gainDb - gain) <= 0.1 + 1e-9,
                 qPrintable(QStringLiteral("ours %1 dB, lame's %2 dB").arg(gain).arg(reference.gainDb)));
    }

    // Inputs at the edges: silence has no loudness and gets the most the
    // LAME field holds (as lame writes for it); less than 50 ms gives no
    // figure at all: no TXXX frames, the field left empty, null in the summary.
    void replayGainEdges_data()
    {
        // Both tone entries use the same level, so a level of 0 writes silence.
        QTest::addColumn<double>("level"); // of a 1 kHz tone; 0: silence
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("gain"); // empty: none
        QTest::newRow("silence") << 0.0 << 2.0 << "+51.00 dB";
        QTest::newRow("30 ms of tone") << 0.5 << 0.03 << QString();
    }

    void replayGainEdges()
    {
        QFETCH(double, level);
        QFETCH(double, seconds);
        QFETCH(QString, gain);
        QTemporaryDir dir;
        const QString wav = dir.filePath("in.wav");
        // 0.03 s at 44100 Hz is 1323 frames, under the 50 ms needed for a figure.
        QVERIFY(writeWav(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, qint64(44100 * seconds),
                         {{1000, level}, {1000, level}}));
        const QString mp3 = dir.filePath("out.mp3");
        const Run result = run({"--replaygain", wav, mp3});
        QVERIFY2(result.status == 0, result.err.constData());
        const QJsonObject summary = QJsonDocument::fromJson(result.out).object();
        const LameTagGain field = readLameTagGain(mp3);
        // The LAME tag must be present with a valid CRC even when it carries no gain.
        QVERIFY(field.found && field.crcOk);
        QCOMPARE(userText(mp3, "REPLAYGAIN_TRACK_GAIN"), gain);
        if (gain.isEmpty()) {
            QVERIFY(userText(mp3, "REPLAYGAIN_TRACK_PEAK").isEmpty());
            QVERIFY(summary.value("replayGainDb").isNull());
            // Name code 0 marks the gain field as empty.
            QCOMPARE(field.nameCode, 0);
        } else {
            QCOMPARE(userText(mp3, "REPLAYGAIN_TRACK_PEAK"), QString("0.000000"));
            QCOMPARE(field.gainDb, 51.0);
            QCOMPARE(summary.value("replayGainDb").toDouble(), 51.0);
        }
    }

    void help()
    {
        const Run result = run({"--help"});
        QCOMPARE(result.status, 0);
        // Help goes to stdout with exit 0, unlike usage errors.
        QVERIFY(result.out.startsWith("Usage: mp3vantor32-cli encode [OPTIONS] IN.wav OUT.mp3"));
    }
};

// Runs the slots under a QCoreApplication, with no GUI, in the order they are declared.
QTEST_GUILESS_MAIN(TestEncodeCommand)
#include "tst_encode_command.moc"
