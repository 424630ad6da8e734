// The companion mp3vantor32-cli run as a program: every command's help, usage
// errors, good and bad files, the summary contract (checked against the JSON
// Schema in cli/), pipes, batches, signals, VBR and tags.
#include "support/companionrun.h"
#include "support/jsonschema.h"
#include "support/testaudio.h"
#include "tags/taglibtagreader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <csignal>
#include <set>
#include <sndfile.h>
#include <fcntl.h>
#include <mpg123.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <unistd.h>

namespace {

using Run = CompanionRun;
using RunOptions = CompanionOptions;

// Starts the companion with its temporary folder in `tmpdir`.
void startWithTmpdir(QProcess *process, const QStringList &args, const QString &tmpdir)
{
    // Starts from the runner's own environment and changes only TMPDIR, so PATH, locale and the
    // rest stay as the test sees them; the environment must be set before start, which reads it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmpdir);
    process->setProcessEnvironment(environment);
    // Starting is asynchronous: callers wait for waitForStarted before they read processId or send
    // a signal.
    process->start(QStringLiteral(VANTOR_CLI), args);
}

// Whether the companion's private folder in `tmpdir` holds a file yet.
bool privateFolderUsed(const QString &tmpdir)
{
    // Looks one level down only: a file lying directly in tmpdir does not count, and an empty
    // subfolder does not either, so callers wait until the companion's folder actually holds
    // something.
    for (const QFileInfo &d : QDir(tmpdir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!QDir(d.filePath()).isEmpty())
            return true;
    return false;
}

// Reads the summary contract once; a file that cannot be opened, or JSON that is not an object,
// gives an empty object, which initTestCase refuses before any test relies on it.
QJsonObject schema()
{
    QFile file(QStringLiteral(VANTOR_SUMMARY_SCHEMA));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Every line is a JSON object the schema accepts; answers them, or fails the test.
QList<QJsonObject> summaries(const QList<QByteArray> &lines)
{
    // Static, so the schema file is read once for the whole run; initTestCase has already checked
    // that it is not empty.
    static const QJsonObject contract = schema();
    QList<QJsonObject> objects;
    for (const QByteArray &line : lines) {
        // Zero-initialised so that the error check below reads a defined value even when parsing
        // succeeds.
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // An array, a bare value or broken text all fail alike; the helper then answers an empty
        // list, so a caller's size check fails too rather than passing on nothing.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            QTest::qFail(qPrintable(QStringLiteral("not a JSON object: %1").arg(QString::fromUtf8(line))), __FILE__,
                         __LINE__);
            return {};
        }
        // Key order can only be checked on the raw bytes, because QJsonObject keeps its keys
        // sorted; the prefix also demands compact output, with no space after the brace or colon,
        // and at least one more key after the version.
        if (!line.startsWith("{\"version\":1,")) {
            QTest::qFail("the version is not the first key", __FILE__, __LINE__);
            return {};
        }
        // An empty answer means the object fits the contract; otherwise the text names what is
        // wrong and the line is quoted with it.
        const QString problem = jsonschema::validate(document.object(), contract);
        if (!problem.isEmpty()) {
            QTest::qFail(qPrintable(problem + QLatin1String(" in ") + QString::fromUtf8(line)), __FILE__, __LINE__);
            return {};
        }
        // Objects keep the order of the lines, which batch and stdin tests rely on when they index
        // the list.
        objects << document.object();
    }
    return objects;
}

// Names beginning with a dot, hidden ones included, but not "." and ".."; an empty answer means no
// dot-named file was left behind in that folder.
QStringList hiddenEntries(const QString &dir)
{
    return QDir(dir).entryList(QStringList{QStringLiteral(".*")},
                               QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Each test runs the companion at VANTOR_CLI as a separate process and judges it only by its exit
// status, its output streams and the files it leaves; fixtures live in m_dir and are shared by all
// test functions, and some tests create extra fixtures the first time a row needs them and reuse
// them in later rows.
class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // 44100 Hz, two channels, 2 s: 88200 sample frames, the count that countsAgree, tags and
    // tagForms expect back.
    QString m_wav; // 2 s of tone
    QString m_mp3; // the same, encoded by LAME
    // Begins with the four bytes "RIFF" and continues with noise, so it looks like a WAV file only
    // by its first word.
    QString m_badWav;
    QString m_badMp3;

    // Every fixture path goes through here, so all of them disappear with m_dir when the test
    // object is destroyed.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // Runs once before every other test function; nothing here depends on the companion itself.
    void initTestCase()
    {
        // Fails the whole run early if the schema file is missing, instead of letting every
        // summary check fail on an empty contract.
        QVERIFY(!schema().isEmpty());
        m_wav = path("tone.wav");
        m_mp3 = path("tone.mp3");
        m_badWav = path("bad.wav");
        m_badMp3 = path("bad.mp3");
        QVERIFY(testaudio::writeSineWav(m_wav, 44100, 2, 2.0));
        // Encoded at 128, the rate countsAgree expects info to report as bitRate 128000.
        QVERIFY(testaudio::encodeSineMp3(m_mp3, 44100, 2, 2.0, 128, false, true).ok);
        // 20000 bytes, each computed from its own index alone, so the junk is identical on every
        // run; every value stays below 251.
        QByteArray noise(20000, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        // The same noise serves as both bad files; only the WAV gets the RIFF prefix.
        QVERIFY(writeBytes(m_badWav, "RIFF" + noise));
        QVERIFY(writeBytes(m_badMp3, noise));
    }

    // Each row is one command line; everyCommand checks its status, stdout and stderr, and adds
    // shape rules for statuses 1 and 2.
    void everyCommand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");     // stdout starts with this; "json": summary lines; "": nothing
        QTest::addColumn<QString>("message"); // stderr holds this; "": stderr is empty

        // Per-command help starts with this followed by a space and the command's name, for
        // example "Usage: mp3vantor32-cli info".
        const QString usage = QStringLiteral("Usage: mp3vantor32-cli");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
        // The hint that every wrong-usage row must end with: everyCommand demands that the second
        // and last stderr line starts with "Try \"mp3vantor32-cli".
        const QString tryHelp = QStringLiteral("Try \"mp3vantor32-cli --help\".");
        // The message holds a newline; contains matches across it, so the two lines must appear in
        // this order.
        QTest::newRow("no command") << QStringList{} << 2 << QString()
                                    << "no command given (info, decode, encode or play)\n" + tryHelp;
        QTest::newRow("unknown command") << QStringList{"convert"} << 2 << QString() << "unknown command";
        QTest::newRow("misspelt command") << QStringList{"decdoe"} << 2 << QString()
                                          << "unknown command \"decdoe\"; did you mean decode?\n" + tryHelp;
        QTest::newRow("help on no such command")
            << QStringList{"help", "convert"} << 2 << QString() << "no command \"convert\" to describe";
        QTest::newRow("unknown global option")
            << QStringList{"--fast", "info"} << 2 << QString() << "unknown option \"--fast\"\n" + tryHelp;
        // Quiet and verbose combined: stdout must stay empty while stderr still carries the
        // verbose "MPEG audio" text.
        QTest::newRow("combined global letters") << QStringList{"-qv", "info", m_mp3} << 0 << QString() << "MPEG audio";
        // --version wins even after a command and without a file, with status 0.
        QTest::newRow("--version after a command")
            << QStringList{"decode", "--version"} << 0 << "mp3vantor32-cli 1." << QString();

        // Short local copies for the command table below.
        const QString wav = m_wav, mp3 = m_mp3;
        // One row per command: the good and bad arguments that follow its name, the bad file whose
        // name the failure must show, and the words that failure message must contain.
        struct Command {
            const char *name;
            QStringList good;
            QStringList bad;
            QString badFile;
            QString verb;
        };
        // play gets --seconds 0.2 so its good-file row stays short.
        const QList<Command> commands{
            {"info", {mp3}, {m_badMp3}, m_badMp3, "Cannot read"},
            {"decode", {mp3, path("good.wav")}, {m_badMp3, path("bad-out.wav")}, m_badMp3, "Cannot decode"},
            {"encode", {wav, path("good.mp3")}, {m_badWav, path("bad-out.mp3")}, m_badWav, "cannot be encoded"},
            {"play", {mp3, "--seconds", "0.2"}, {m_badMp3}, m_badMp3, "Cannot play"},
        };
        // Ten rows for each of the four commands, forty in all, each named after the command.
        for (const Command &c : commands) {
            const QString name = QString::fromLatin1(c.name);
            const QString own = usage + QLatin1Char(' ') + name;
            const QString ownHint = QStringLiteral("Try \"mp3vantor32-cli %1 --help\".").arg(name);
            QTest::addRow("%s --help", c.name) << QStringList{name, "--help"} << 0 << own << QString();
            // -h still gives help when it comes after a file name.
            QTest::addRow("%s -h after a file", c.name) << QStringList{name, mp3, "-h"} << 0 << own << QString();
            QTest::addRow("help %s", c.name) << QStringList{"help", name} << 0 << own << QString();
            // Unknown options point to the command's own help, not to the global one.
            QTest::addRow("%s unknown option", c.name) << QStringList{name, mp3, "--no-such-option"} << 2 << QString()
                                                       << "unknown option \"--no-such-option\"\n" + ownHint;
            QTest::addRow("%s misspelt option", c.name) << QStringList{name, mp3, "--quite"} << 2 << QString()
                                                        << "unknown option \"--quite\"; did you mean --quiet?";
            // A command with no file is wrong usage: status 2, two stderr lines, the second being
            // the command's own hint.
            QTest::addRow("%s no file", c.name) << QStringList{name} << 2 << QString() << ownHint;
            QTest::addRow("%s --version", c.name)
                << QStringList{name, mp3, "--version"} << 0 << "mp3vantor32-cli 1." << QString();
            QTest::addRow("%s good file", c.name) << QStringList{name} + c.good << 0 << "json" << QString();
            // With -q given before the command, a good run writes nothing at all, stdout and
            // stderr both empty.
            QTest::addRow("%s quiet", c.name) << QStringList{"-q", name} + c.good << 0 << QString() << QString();
            // The message is split at '|', so the verb and the bare file name must each appear
            // somewhere on stderr, in any order; the full path is not required.
            QTest::addRow("%s bad file", c.name) << QStringList{name} + c.bad << 1 << QString()
                                                 << c.verb + QLatin1Char('|') + QFileInfo(c.badFile).fileName();
        }
        // A missing file is a file failure (status 1) and is named with the full path exactly as
        // given.
        QTest::newRow("decode a missing file")
            << QStringList{"decode", path("missing.mp3"), path("x.wav")} << 1 << QString()
            << "Cannot decode \"" + path("missing.mp3") + "\": the file does not exist.";
        // 4000 is refused as a rate: wrong usage, status 2.
        QTest::newRow("decode --rate out of range")
            << QStringList{"decode", mp3, path("x.wav"), "--rate", "4000"} << 2 << QString() << "--rate takes";
        QTest::newRow("encode --vbr out of range")
            << QStringList{"encode", wav, path("x.mp3"), "--vbr", "10"} << 2 << QString() << "--vbr takes a quality";
        // --vbr and --bitrate together are refused even though each value is valid alone.
        QTest::newRow("encode --vbr with --bitrate")
            << QStringList{"encode", wav, path("x.mp3"), "--vbr", "2", "--bitrate", "128000"} << 2 << QString()
            << "exclude each other";
        QTest::newRow("encode --replaygain")
            << QStringList{"encode", wav, path("gain.mp3"), "--replaygain"} << 0 << "json" << QString();
        QTest::newRow("encode --track not a number")
            << QStringList{"encode", wav, path("x.mp3"), "--track", "three"} << 2 << QString() << "--track takes";
        // --jobs 0 is refused before any input is read.
        QTest::newRow("--jobs 0") << QStringList{"encode", "--jobs", "0", "--output-dir", m_dir.path(), wav} << 2
                                  << QString() << "--jobs takes";
        // Several inputs need --output-dir, since with no folder there is nowhere to put more than
        // one output.
        QTest::newRow("several inputs without a folder")
            << QStringList{"decode", mp3, mp3, mp3} << 2 << QString() << "--output-dir";

        // Repeated options (the last one counts), values that look like options,
        // and each wrong word told apart, the first one when there are several.
        QTest::newRow("a repeated option, the last wins")
            << QStringList{"decode", mp3, path("repeated.wav"), "--rate", "4000", "--rate", "22050"} << 0 << "json"
            << QString();
        // Here the valid value comes first and the last one is refused, so the message must quote
        // "4000" and not the earlier "22050".
        QTest::newRow("a repeated option, the last refused")
            << QStringList{"decode", mp3, path("repeated.wav"), "--rate=22050", "--rate", "4000"} << 2 << QString()
            << "--rate takes|not \"4000\"";
        QTest::newRow("-b=VALUE") << QStringList{"encode", wav, path("joined.mp3"), "-b=160"} << 0 << "json"
                                  << QString();
        // After --title, a word beginning with "-" is taken as the title's text, not as an option.
        QTest::newRow("a value like a long name after one dash")
            << QStringList{"encode", wav, path("title.mp3"), "--title", "-bitrate"} << 0 << "json" << QString();
        // The same word standing alone is an unknown option, with the two-dash spelling suggested.
        QTest::newRow("a long name after one dash")
            << QStringList{"encode", wav, path("slip.mp3"), "-bitrate", "128"} << 2 << QString()
            << "unknown option \"-bitrate\"; did you mean --bitrate?";
        // In a cluster of letters, the unknown one is named together with the whole word it came
        // in.
        QTest::newRow("an unknown letter among others")
            << QStringList{"info", mp3, "-qx"} << 2 << QString() << "unknown option \"-x\" in \"-qx\"";
        QTest::newRow("a value to an option that takes none")
            << QStringList{"info", mp3, "--quiet=1"} << 2 << QString() << "--quiet takes no value";
        QTest::newRow("a value to a letter that takes none")
            << QStringList{"info", mp3, "-q=1"} << 2 << QString() << "-q (--quiet) takes no value";
        // Only the first wrong word is reported; "--fast" must not make the message a third line.
        QTest::newRow("the first of two wrong words")
            << QStringList{"info", mp3, "--quiet=1", "--fast"} << 2 << QString() << "--quiet takes no value";
        // "-" is not a command, even though elsewhere it stands for standard input or output.
        QTest::newRow("- as the command") << QStringList{"-", "--help"} << 2 << QString() << "unknown command \"-\"";
    }

    // Exit status, what goes to stdout and stderr, every summary validated.
    void everyCommand()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, message);

        // Runs the companion with these arguments and collects its status, stdout and stderr.
        const Run result = runCompanion(args);
        // On a status mismatch the companion's stderr is shown, so a failure explains itself.
        QVERIFY2(result.status == status,
                 qPrintable(QStringLiteral("exit %1: %2").arg(result.status).arg(QString::fromUtf8(result.err))));
        const QString err = QString::fromUtf8(result.err);
        // "json" rows expect exactly one summary whose command key is the first argument, so every
        // such row puts the command first.
        if (out == QLatin1String("json")) {
            const QList<QJsonObject> lines = summaries(result.outLines());
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines.first().value("command").toString(), args.first());
        } else if (out.isEmpty()) {
            // An empty out column means stdout must be entirely empty, not merely free of JSON.
            QCOMPARE(result.out, QByteArray());
        } else {
            // Otherwise only the start of stdout is fixed: help and version texts may go on to say
            // more.
            QVERIFY2(QString::fromUtf8(result.out).startsWith(out), result.out.constData());
        }
        if (message.isEmpty()) {
            // An empty message column means stderr must be empty, so successful runs without -v
            // print nothing there.
            QCOMPARE(err, QString());
        } else {
            // Every '|'-separated part must appear in stderr.
            for (const QString &part : message.split(QLatin1Char('|')))
                QVERIFY2(err.contains(part), qPrintable(err));
        }
        // A file failure is exactly one stderr line; for info it must not mention playing, so a
        // reading error is not reported in another command's words.
        if (status == 1) {
            // One line, naming the file, and no other command's action.
            QCOMPARE(result.errLines().size(), 1);
            QVERIFY2(!args.first().startsWith(QLatin1String("info")) || !err.contains(QLatin1String("play")),
                     qPrintable(err));
        }
        // Wrong usage is exactly two lines, the second the help hint, and the full usage text
        // never appears.
        if (status == 2) {
            // What was wrong in one line, then where to read more; no usage text.
            QCOMPARE(result.errLines().size(), 2);
            QVERIFY2(result.errLines().last().startsWith("Try \"mp3vantor32-cli") && !err.contains("Usage:"),
                     qPrintable(err));
        }
    }

    void version()
    {
        // The first stdout line is the program's own name and version; the lines after it name the
        // libraries.
        const Run result = runCompanion({"--version"});
        QCOMPARE(result.status, 0);
        const QList<QByteArray> lines = result.outLines();
        QCOMPARE(lines.value(0), QByteArray("mp3vantor32-cli 1.231"));
        // Each library must have a line starting with its name and major version; their order is
        // not checked.
        for (const char *library : {"libmpg123 1.", "LAME 3.", "libsndfile-1.", "TagLib 1.", "SDL 2."}) {
            QVERIFY2(
                std::any_of(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.startsWith(library); }),
                library);
        }
        // -V must print byte for byte what --version prints.
        QCOMPARE(runCompanion({"-V"}).out, result.out);
    }

    // Libraries come from the system only, never from the folder the program
    // is started in: a broken library lying there changes nothing.
    void librariesNotTakenFromTheCurrentFolder()
    {
        // A folder holding files named like the shared libraries the program links to, each
        // containing only text.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const char *name : {"libmpg123.so.0", "libQt6Core.so.6", "libsndfile.so.1", "libstdc++.so.6"}) {
            QFile library(folder.filePath(QLatin1String(name)));
            QVERIFY(library.open(QIODevice::WriteOnly));
            library.write("not a library");
        }
        RunOptions options;
        // The companion starts with that folder as its working directory; a loader that looked
        // there would meet these files and the run would fail.
        options.workingDirectory = folder.path();
        const Run result = runCompanion({"--version"}, options);
        QCOMPARE(result.status, 0);
        // Success means a clean run: status 0, nothing on stderr, and the usual version line.
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        QVERIFY(result.out.startsWith("mp3vantor32-cli 1.231"));
    }

    // The frame count is the same in info, decode and after encode of the same
    // audio, the header frame not counted (encode reports it apart); the
    // samples agree too.
    void countsAgree()
    {
        // Encode, then info and decode on the result, each giving one summary that is checked
        // against the schema.
        const QString mp3 = path("agree.mp3");
        const QList<QJsonObject> encoded = summaries(runCompanion({"encode", m_wav, mp3}).outLines());
        const QList<QJsonObject> info = summaries(runCompanion({"info", mp3}).outLines());
        const QList<QJsonObject> decoded = summaries(runCompanion({"decode", mp3, path("agree.wav")}).outLines());
        QCOMPARE(encoded.size(), 1);
        QCOMPARE(info.size(), 1);
        QCOMPARE(decoded.size(), 1);
        // The same four keys must agree across all three commands, not just be present.
        for (const char *key : {"frames", "samples", "sampleRate", "channels"}) {
            QCOMPARE(info[0].value(key), encoded[0].value(key));
            QCOMPARE(decoded[0].value(key), encoded[0].value(key));
        }
        // 2 s at 44100 Hz is 88200 sample frames, and the duration must come out as exactly 2.0.
        QCOMPARE(encoded[0].value("samples").toInt(), 88200);
        QCOMPARE(encoded[0].value("durationSeconds").toDouble(), 2.0);
        // scanFrames counts every frame in the file, the header frame included, so it equals
        // frames plus headerFrames; exactly one header frame is expected.
        const testaudio::Mp3Frames frames = testaudio::scanFrames(mp3);
        QVERIFY(frames.ok);
        QCOMPARE(frames.frames, long(encoded[0].value("frames").toInt() + encoded[0].value("headerFrames").toInt()));
        QCOMPARE(encoded[0].value("headerFrames").toInt(), 1);
        // The fixture was encoded at 128, so info reports 128000 bits per second.
        QCOMPARE(info[0].value("bitRate").toInt(), 128000);
        // info echoes the path exactly as it was given.
        QCOMPARE(info[0].value("file").toString(), mp3);
    }

    // A symbolic link loop, a name that is not UTF-8, NaN seconds, a file
    // named like an option, a full stdout: each gets the truth.
    void smallTruths()
    {
        // The links and the odd-named file are made in their own folder so that they can be
        // removed individually at the end.
        const QString dir = path("truths");
        QVERIFY(QDir().mkpath(dir));
        // QFile::link names the target first and the link second; the first link dangles until the
        // second completes the loop.
        QVERIFY(QFile::link(dir + "/loop-a.mp3", dir + "/loop-b.mp3"));
        QVERIFY(QFile::link(dir + "/loop-b.mp3", dir + "/loop-a.mp3"));
        // Opening a name in a loop must be a file failure (status 1) that names the loop.
        Run loop = runCompanion({"info", dir + "/loop-a.mp3"});
        QCOMPARE(loop.status, 1);
        QVERIFY2(loop.err.contains("symbolic links form a loop"), loop.err.constData());

        // A Latin-1 name: the file exists, and is said to have a name that is not UTF-8.
        const QByteArray latin1 = QFile::encodeName(dir) + "/caf\xe9.mp3";
        // The name is built and created as raw bytes: a single 0xE9 byte, which is not valid
        // UTF-8.
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        QProcess shell;
        // QProcess arguments are QStrings, so the shell's printf produces the raw byte in the
        // name; exec makes the shell's exit status the companion's, $0 being the program and $1
        // the folder.
        shell.start("/bin/sh", {"-c", "exec \"$0\" info \"$1\"/\"$(printf 'caf\\351.mp3')\"", VANTOR_CLI, dir});
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.exitCode(), 1);
        const QByteArray err = shell.readAllStandardError();
        // The file exists, so the failure must be about the name's encoding, not about a missing
        // file.
        QVERIFY2(err.contains("not valid UTF-8") && !err.contains("does not exist"), err.constData());
        // Gone again, as the temporary folder's own clean-up cannot name it.
        QCOMPARE(::unlink(latin1.constData()), 0);
        // The loop links are removed too, leaving the folder empty.
        QVERIFY(QFile::remove(dir + "/loop-a.mp3") && QFile::remove(dir + "/loop-b.mp3"));

        // "nan" has to be refused as wrong usage (status 2), not accepted as a number of seconds.
        const Run nan = runCompanion({"play", m_mp3, "--seconds", "nan"});
        QCOMPARE(nan.status, 2);
        QVERIFY(nan.err.contains("--seconds takes"));

        // "--" ends the options: a file named like one can be given.
        QVERIFY(QFile::copy(m_wav, dir + "/-y.wav"));
        // Relative names, resolved against the folder given as the working directory.
        const Run dashed = runCompanion({"encode", "--", "-y.wav", "-y.mp3"}, {.workingDirectory = dir});
        QVERIFY2(dashed.status == 0, dashed.err.constData());
        // The output is a readable MP3, so "-y.wav" was taken as the input file and not as an
        // option.
        QVERIFY(testaudio::scanFrames(dir + "/-y.mp3").ok);

        // A summary that cannot be written is a failure, in every command that writes one.
        if (QFileInfo::exists("/dev/full")) {
            // /dev/full refuses every write with ENOSPC, so each of the three summary-writing
            // commands meets the failure on its summary line.
            const QList<QStringList> commands{
                {"info", m_mp3}, {"decode", m_mp3, dir + "/full.wav"}, {"encode", m_wav, dir + "/full.mp3"}};
            for (const QStringList &args : commands) {
                // Standard output goes to /dev/full; the run must end with status 1 and the exact
                // system error text.
                const Run full = runCompanion(args, {.stdoutFile = "/dev/full"});
                QCOMPARE(full.status, 1);
                QVERIFY2(full.err.contains("Cannot write the summary to standard output: No space left on device"),
                         full.err.constData());
            }
        }
    }

    // decode - - equals the file-to-file decode byte for byte; the summary is
    // the last line on stderr; nothing stays in the temporary folder.
    void pipes()
    {
        // A private TMPDIR for these runs, checked to be empty at the end.
        const QString tmp = path("pipes-tmp");
        QVERIFY(QDir().mkpath(tmp));
        // The file-to-file decode the piped one is compared with.
        QVERIFY(runCompanion({"decode", m_mp3, path("file.wav")}).status == 0);
        // The MP3 comes in on stdin and the WAV goes out on stdout; with stdout carrying audio,
        // the summary moves to stderr.
        const Run decoded = runCompanion({"decode", "-", "-"}, {.stdinFile = m_mp3, .tmpdir = tmp});
        QCOMPARE(decoded.status, 0);
        // Byte-for-byte equality includes the WAV header, not only the samples.
        QCOMPARE(decoded.out, fileBytes(path("file.wav")));
        // Only the last stderr line must be a summary.
        const QList<QJsonObject> line = summaries(decoded.errLines().mid(decoded.errLines().size() - 1));
        QCOMPARE(line.value(0).value("input").toString(), QString("-"));
        QCOMPARE(line.value(0).value("output").toString(), QString("-"));
        const testaudio::Pcm pcm = testaudio::readSoundFile(path("file.wav"));
        // The summary's sample count equals the frame count of the WAV that the file-to-file
        // decode wrote.
        QCOMPARE(line.value(0).value("samples").toInteger(), pcm.frames());

        // The WAV from stdin gives the very MP3 the file gives; and so does a
        // stdout that is a file (made whole, with its header frame).
        QVERIFY(runCompanion({"encode", m_wav, path("file.mp3")}).status == 0);
        // The same WAV from stdin must give a byte-identical MP3.
        const Run fromStdin = runCompanion({"encode", "-", path("stdin.mp3")}, {.stdinFile = m_wav, .tmpdir = tmp});
        QCOMPARE(fromStdin.status, 0);
        QCOMPARE(fileBytes(path("stdin.mp3")), fileBytes(path("file.mp3")));
        // Standard output redirected into a file: every frame must be MPEG-1 Layer III, and the
        // file equals the one written by name.
        const Run toStdout = runCompanion({"encode", m_wav, "-"}, {.stdoutFile = path("stdout.mp3"), .tmpdir = tmp});
        QCOMPARE(toStdout.status, 0);
        const testaudio::Mp3Frames frames = testaudio::scanFrames(path("stdout.mp3"));
        QVERIFY(frames.ok && frames.allMpeg1Layer3);
        QCOMPARE(fileBytes(path("stdout.mp3")), fileBytes(path("file.mp3")));
        // After all three piped runs the private temporary folder holds nothing, hidden entries
        // included.
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Audio is never written to a terminal.
    void terminalRefused()
    {
        // script(1) runs a command on a pseudo-terminal; without it the test cannot be done and is
        // skipped.
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("no script(1) here to give the program a terminal");
        QProcess process;
        // The command echoes its own exit status, because script's captured output is the only
        // view of it.
        const QString command = QStringLiteral("'%1' decode '%2' - ; echo \"exit $?\"").arg(VANTOR_CLI, m_mp3);
        // -q drops script's own messages, -e returns the child's status, -c gives the command, and
        // the typescript goes to /dev/null.
        process.start("script", {"-qec", command, "/dev/null"});
        QVERIFY(process.waitForFinished(30000));
        const QByteArray out = process.readAllStandardOutput();
        // The refusal message and "exit 1" both appear in what the terminal received.
        QVERIFY2(out.contains("standard output is a terminal") && out.contains("exit 1"), out.constData());
        // A WAV begins with "RIFF", so its absence shows that no audio bytes reached the terminal.
        QVERIFY2(!out.contains("RIFF"), "audio reached the terminal");
    }

    // On a terminal, stderr shows the batch's progress; the summaries stay whole.
    void progressOnTerminal()
    {
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("no script(1) here to give the program a terminal");
        // Stdout goes to a file, so only stderr is the terminal and the progress cannot mix with
        // the summaries.
        const QString out = path("progress");
        QVERIFY(QDir().mkpath(out));
        const QString lines = out + "/lines.jsonl";
        const QString command = QStringLiteral("'%1' encode --jobs 2 --output-dir '%2' '%3' '%4' > '%5'")
                                    .arg(VANTOR_CLI, out, m_wav, path("batches-in-copy.wav"), lines);
        // A second input with its own name; any copy left from an earlier run is removed first so
        // that the copy succeeds.
        QFile::remove(path("batches-in-copy.wav"));
        QVERIFY(QFile::copy(m_wav, path("batches-in-copy.wav")));
        QProcess process;
        process.start("script", {"-qec", command, "/dev/null"});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray terminal = process.readAllStandardOutput();
        // The terminal shows a count over two files and a percentage.
        QVERIFY2(terminal.contains("/2 files") && terminal.contains("%"), terminal.constData());
        // The first two lines of the redirected stdout are both whole, schema-valid summaries.
        QCOMPARE(summaries(fileBytes(lines).split('\n').mid(0, 2)).size(), 2);
    }

    // A signal while standard input is still being read: the exit status
    // says which, and the temporary copy is gone.
    void interruptedWhileReadingStdin()
    {
        const QString tmp = path("stdin-tmp");
        QVERIFY(QDir().mkpath(tmp));
        QProcess process;
        // The companion reads its MP3 from stdin and keeps waiting, because stdin stays open.
        startWithTmpdir(&process, {"decode", "-", path("never.wav")}, tmp);
        QVERIFY(process.waitForStarted());
        // Only the first 4096 bytes are sent, so the copy is still in progress when the signal
        // arrives.
        process.write(fileBytes(m_mp3).left(4096));
        QVERIFY(process.waitForBytesWritten(5000));
        // The copy has begun once the private folder holds a file.
        QVERIFY(QTest::qWaitFor([&] { return privateFolderUsed(tmp); }, 10000));
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(10000));
        // Ended by the signal itself, as a shell expects.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        // The exit code must equal the signal number: the process was ended by SIGTERM itself.
        QCOMPARE(process.exitCode(), SIGTERM);
        // The partial copy in the temporary folder is gone, and no output file was ever created.
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(path("never.wav")));
    }

    // A signal while the WAV goes to a pipe nobody reads: the exit status says
    // which, and the WAV made in the temporary folder is gone.
    void interruptedWhileWritingStdout()
    {
        const QString tmp = path("stdout-tmp");
        QVERIFY(QDir().mkpath(tmp));
        QProcess process;
        // The WAV goes to a QProcess pipe that the test does not read.
        startWithTmpdir(&process, {"decode", m_mp3, "-"}, tmp);
        QVERIFY(process.waitForStarted());
        // No events are processed here, so the pipe (smaller than the WAV) stays full.
        bool made = false;
        // Polls every 50 ms for up to 10 s until the temporary folder holds the WAV being made.
        for (int i = 0; i < 200 && !made; ++i) {
            QThread::msleep(50);
            made = privateFolderUsed(tmp);
        }
        QVERIFY(made);
        // A further 300 ms so that the signal arrives while the writer is blocked on the full
        // pipe.
        QThread::msleep(300);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        // Ended by the signal itself, as a shell expects.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), SIGINT);
        // The signal ends the run silently, with nothing on stderr.
        QCOMPARE(process.readAllStandardError(), QByteArray());
        // The WAV made in the temporary folder has been removed.
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Several inputs, one bad in the middle: the rest converted, the bad one
    // named on stderr, exit 1; --jobs 1 and --jobs 2 write the same files.
    void batches_data()
    {
        // The same batch test runs once for each direction, decoding and encoding.
        QTest::addColumn<QString>("command");
        QTest::newRow("decode") << "decode";
        QTest::newRow("encode") << "encode";
    }
    void batches()
    {
        QFETCH(QString, command);
        // Four inputs whose index 2 is the bad fixture; the good ones last 1, 2 and 4 s, so each
        // output file differs from the others.
        const bool decoding = command == QLatin1String("decode");
        const QString in = path(command + "-in");
        QVERIFY(QDir().mkpath(in));
        QStringList inputs;
        const QString extension = decoding ? ".mp3" : ".wav";
        for (int i = 0; i < 4; ++i) {
            const QString name = in + QStringLiteral("/in%1").arg(i) + extension;
            if (i == 2)
                QVERIFY(QFile::copy(decoding ? m_badMp3 : m_badWav, name));
            else if (decoding)
                QVERIFY(testaudio::encodeSineMp3(name, 44100, 2, 1.0 + i, 128, false, true).ok);
            else
                QVERIFY(testaudio::writeSineWav(name, 44100, 2, 1.0 + i));
            inputs << name;
        }
        // Output bytes from the --jobs 1 run, by file name, compared against the --jobs 2 run.
        QMap<QString, QByteArray> firstRun;
        for (const char *jobs : {"1", "2"}) {
            const QString out = path(command + "-out" + jobs);
            QVERIFY(QDir().mkpath(out));
            // One run with all four inputs and the output folder.
            const Run result = runCompanion(QStringList{command, "--jobs", jobs, "--output-dir", out} + inputs);
            // One bad input makes the whole run status 1, with a single stderr line naming it.
            QCOMPARE(result.status, 1);
            QCOMPARE(result.errLines().size(), 1);
            QVERIFY2(result.err.contains("in2" + extension.toLatin1()), result.err.constData());
            const QList<QJsonObject> lines = summaries(result.outLines());
            // The three good inputs still get their summaries.
            QCOMPARE(lines.size(), 3);
            const QString outExtension = decoding ? ".wav" : ".mp3";
            QStringList expected{"in0" + outExtension, "in1" + outExtension, "in3" + outExtension};
            // entryList sorts by name and includes hidden entries, so this also proves that
            // nothing else, such as a temporary file, was left in the folder.
            QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expected);
            for (const QJsonObject &line : lines)
                QVERIFY(line.value("output").toString().startsWith(out + "/in"));
            for (const QString &name : expected) {
                const QByteArray bytes = fileBytes(out + "/" + name);
                QVERIFY(bytes.size() > 1000);
                // On the second pass every file must be byte-identical to the first, so running
                // jobs in parallel does not change the output.
                if (firstRun.contains(name))
                    QVERIFY2(firstRun.value(name) == bytes, qPrintable(name));
                firstRun.insert(name, bytes);
            }
        }
    }

    // The bash completion, sourced by a real bash as bash-completion loads it:
    // it registers for the program, and completes commands, each command's
    // options and the files it takes (.mp3 to decode, sound files such as .wav
    // and .flac to encode).
    void bashCompletion_data()
    {
        // Words joined by single spaces; the expected matches are sorted and space-separated.
        QTest::addColumn<QString>("line"); // the words typed, the last being completed
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("a command") << "de" << "decode";
        QTest::newRow("after a global option") << "-q en" << "encode";
        QTest::newRow("a global option") << "--vers" << "--version";
        QTest::newRow("an option of encode") << "encode --bit" << "--bitrate";
        QTest::newRow("an option of decode") << "decode --se" << "--seconds";
        QTest::newRow("the tag forms") << "encode --id3" << "--id3v1 --id3v2.3";
        // Decoding offers .mp3 in either case and folders, but not .wav or .txt.
        QTest::newRow("MP3 files to decode") << "decode x" << "xa.mp3 xc.MP3 xdir";
        // Encoding offers .wav, .flac and .AIFF and folders, but not .mp3 or .txt.
        QTest::newRow("sound files to encode") << "encode x" << "xb.wav xdir xe.flac xf.AIFF";
        QTest::newRow("a bitrate") << "encode -b 12" << "128";
        QTest::newRow("a help topic") << "help pl" << "play";
        QTest::newRow("ReplayGain") << "encode --repl" << "--replaygain";
        // clang-format on
    }

    void bashCompletion()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
        QVERIFY(!bash.isEmpty());
        // The candidate files all start with "x", so the "x" rows see only these.
        QTemporaryDir files;
        for (const char *name : {"xa.mp3", "xb.wav", "xc.MP3", "xd.txt", "xe.flac", "xf.AIFF"})
            QVERIFY(writeBytes(files.filePath(name), "x"));
        QVERIFY(QDir(files.path()).mkdir("xdir"));
        QStringList words = line.split(QLatin1Char(' '));
        // A bash array whose first word is the program name, each typed word single-quoted.
        QString array = QStringLiteral("mp3vantor32-cli");
        for (const QString &word : words)
            array += QStringLiteral(" '%1'").arg(word);
        // Sources the completion file ($1), prints its registration, fills COMP_* as bash does and
        // calls the function; exit 3 or 4 tells which setup step failed. COMP_CWORD equals the
        // word count because the program name sits at index 0, so it points at the last typed
        // word.
        const QString script = QStringLiteral(
                                   "source \"$1\" || exit 3\n"
                                   "complete -p mp3vantor32-cli || exit 4\n"
                                   "COMP_WORDS=(%1); COMP_CWORD=%2\n"
                                   "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
                                   "_mp3vantor32_cli\n"
                                   "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '\n")
                                   .arg(array)
                                   .arg(words.size());
        QProcess process;
        process.setWorkingDirectory(files.path());
        // "bash" becomes $0 and the completion file $1; --norc and --noprofile keep user settings
        // out.
        process.start(bash, {"--norc", "--noprofile", "-c", script, "bash", QStringLiteral(VANTOR_BASH_COMPLETION)});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QList<QByteArray> out = process.readAllStandardOutput().split('\n');
        // The first output line is complete -p's registration; the second holds the sorted
        // matches.
        QCOMPARE(out.value(0), QByteArray("complete -F _mp3vantor32_cli mp3vantor32-cli"));
        // trimmed drops the space that tr left after the last match.
        QCOMPARE(QString::fromUtf8(out.value(1)).trimmed(), expected);
    }

    // The zsh completion, as compinit finds it on $fpath: it parses, registers
    // for the program, and a real interactive zsh on a pseudo-terminal offers
    // the same matches on Tab as bash does.
    void zshCompletion_data() { bashCompletion_data(); }

    void zshCompletion()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        const QString zsh = QStandardPaths::findExecutable(QStringLiteral("zsh"));
        QVERIFY2(!zsh.isEmpty(), "zsh is not installed (scripts/setup.sh installs it)");
        // The folder holding the completion file, which goes onto $fpath for compinit.
        const QString folder = QFileInfo(QStringLiteral(VANTOR_ZSH_COMPLETION)).absolutePath();

        QProcess check;
        // zsh -n only parses the file, so a syntax error fails here before anything is run.
        check.start(zsh, {"-n", QStringLiteral(VANTOR_ZSH_COMPLETION)});
        QVERIFY(check.waitForFinished(60000));
        QCOMPARE(check.exitCode(), 0);
        // -u skips compinit's insecure-folder check and -D writes no dump file; whence -w must
        // report a function, and $_comps must map the program to it.
        check.start(zsh,
                    {"-f", "-c",
                     "autoload -Uz compinit; fpath=(\"$1\" $fpath); compinit -u -D; whence -w _mp3vantor32-cli; "
                     "print -r -- $_comps[mp3vantor32-cli]",
                     "zsh", folder});
        QVERIFY(check.waitForFinished(60000));
        QCOMPARE(check.exitCode(), 0);
        QCOMPARE(check.readAllStandardOutput(), QByteArray("_mp3vantor32-cli: function\n_mp3vantor32-cli\n"));

        QTemporaryDir files;
        for (const char *name : {"xa.mp3", "xb.wav", "xc.MP3", "xd.txt", "xe.flac", "xf.AIFF"})
            QVERIFY(writeBytes(files.filePath(name), "x"));
        QVERIFY(QDir(files.path()).mkdir("xdir"));
        QTemporaryDir notes;
        QProcess process;
        process.setWorkingDirectory(files.path());
        // The driver script gets the folder, the typed line and a file path for its matches; the
        // matches it prints must equal bash's.
        process.start(
            zsh,
            {"-f", QStringLiteral(VANTOR_ZSH_DRIVER), folder, "mp3vantor32-cli " + line, notes.filePath("matches")});
        // A generous timeout, since an interactive zsh on a pseudo-terminal starts slowly.
        QVERIFY(process.waitForFinished(180000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), expected);
    }

    // decode --from FRAME --seconds S: exactly the samples of the full decode
    // from frame FRAME's first (FRAME x 1152, or x 576 for MPEG-2) on, the
    // delay and padding trimmed as the full decode trims them; a span past the
    // end is cut there.
    void decodeTrim_data()
    {
        // first is a sample-frame offset into the full decode; count is how many frames are
        // expected.
        QTest::addColumn<int>("rate");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("count"); // -1: to the end
        // 77 × 1152 = 88704 frames in, then 1 s at 44100 Hz = 44100 frames.
        QTest::newRow("from 77 for 1 s") << 44100 << QStringList{"--from", "77", "--seconds", "1"} << qint64(77 * 1152)
                                         << qint64(44100);
        // 0.5 s at 44100 Hz = 22050 frames from the start.
        QTest::newRow("from 0 for 0.5 s") << 44100 << QStringList{"--seconds=0.5"} << qint64(0) << qint64(22050);
        QTest::newRow("from 10 to the end") << 44100 << QStringList{"--from", "10"} << qint64(11520) << qint64(-1);
        // 150 × 1152 = 172800; the 4 s fixture is about 176400 frames, so 2 s cannot fit and the
        // output runs to the end.
        QTest::newRow("past the end, cut there")
            << 44100 << QStringList{"--from", "150", "--seconds", "2"} << qint64(150 * 1152) << qint64(-1);
        // Zero seconds from frame 3: a valid decode with no samples.
        QTest::newRow("no samples") << 44100 << QStringList{"--from", "3", "--seconds", "0"} << qint64(3 * 1152)
                                    << qint64(0);
        // At 22050 Hz a frame holds 576 samples: 20 × 576 = 11520 in, 0.5 s = 11025 frames.
        QTest::newRow("MPEG-2, 576 a frame")
            << 22050 << QStringList{"--from", "20", "--seconds", "0.5"} << qint64(20 * 576) << qint64(11025);
    }

    void decodeTrim()
    {
        QFETCH(int, rate);
        QFETCH(QStringList, options);
        QFETCH(qint64, first);
        QFETCH(qint64, count);

        // One 4 s fixture per rate, made by the first row that needs it; 22050 Hz is encoded at 64
        // instead of 128.
        const QString mp3 = path(QStringLiteral("trim-%1.mp3").arg(rate));
        if (!QFile::exists(mp3))
            QVERIFY(testaudio::encodeSineMp3(mp3, rate, 2, 4.0, rate > 32000 ? 128 : 64, false, true).ok);
        // Reads a WAV as interleaved 16-bit samples; if it cannot be opened it answers empty and
        // leaves the rate at 0, so the rate comparison fails.
        const auto samples = [](const QString &wav, int *wavRate) {
            SF_INFO info{};
            SNDFILE *file = sf_open(QFile::encodeName(wav).constData(), SFM_READ, &info);
            std::vector<short> pcm;
            if (!file)
                return pcm;
            pcm.resize(size_t(info.frames * info.channels));
            // Shrinks the buffer to what was actually read.
            pcm.resize(size_t(sf_readf_short(file, pcm.data(), info.frames) * info.channels));
            sf_close(file);
            *wavRate = info.samplerate;
            return pcm;
        };
        const Run full = runCompanion({"decode", mp3, path("trim-full.wav")});
        QVERIFY2(full.status == 0, full.err.constData());
        const Run cut = runCompanion(QStringList{"decode"} + options + QStringList{mp3, path("trim-cut.wav")});
        QVERIFY2(cut.status == 0, cut.err.constData());
        int fullRate = 0, cutRate = 0;
        const std::vector<short> whole = samples(path("trim-full.wav"), &fullRate);
        const std::vector<short> part = samples(path("trim-cut.wav"), &cutRate);
        QCOMPARE(fullRate, rate);
        QCOMPARE(cutRate, rate);
        // Two channels interleaved, so frames are half the samples.
        const qint64 wholeFrames = qint64(whole.size() / 2);
        QVERIFY2(wholeFrames > first, "the fixture is too short for this row");
        // The span past the end is cut: if the full decode holds 176400 frames and first is
        // 172800, 3600 frames are expected.
        const qint64 expected = count < 0 || first + count > wholeFrames ? wholeFrames - first : count;
        QCOMPARE(qint64(part.size() / 2), expected);
        // The cut decode must match the full one sample for sample, from first × 2 on.
        QVERIFY(std::equal(part.begin(), part.end(), whole.begin() + first * 2));
        // The summary reports the same trimmed count.
        QCOMPARE(summaries(cut.outLines()).value(0).value("samples").toInteger(), expected);
    }

    // Trims that cannot be: wrong usage for a bad value, a file failure for a
    // frame past the end, and no output either way.
    void decodeTrimRefused()
    {
        const QString out = path("trim-refused.wav");
        // Frame 5000 lies past the end of the 2 s fixture: a file failure, status 1.
        const Run past = runCompanion({"decode", "--from", "5000", m_mp3, out});
        QCOMPARE(past.status, 1);
        QVERIFY2(past.err.contains("--from 5000 lies past its end"), past.err.constData());
        // A negative frame and a word given as seconds are wrong usage, status 2.
        const Run negative = runCompanion({"decode", "--from", "-1", m_mp3, out});
        QCOMPARE(negative.status, 2);
        QVERIFY2(negative.err.contains("--from takes a frame number"), negative.err.constData());
        const Run seconds = runCompanion({"decode", "--seconds", "soon", m_mp3, out});
        QCOMPARE(seconds.status, 2);
        QVERIFY2(seconds.err.contains("--seconds takes"), seconds.err.constData());
        // None of the three refusals created the output file.
        QVERIFY(!QFile::exists(out));
    }

    // info - reads the MP3 from standard input: the same counts and tag texts
    // as by name, "-" as the file, and nothing left in the temporary folder;
    // junk on stdin is one line and exit 1, and "-" twice is wrong usage.
    void infoFromStdin()
    {
        QTemporaryDir tmp;
        const Run byName = runCompanion({"info", m_mp3});
        // "-" first and the file by name second: two summaries, in that order.
        const Run piped = runCompanion({"info", "-", m_mp3}, {.stdinFile = m_mp3, .tmpdir = tmp.path()});
        QVERIFY2(piped.status == 0, piped.err.constData());
        const QList<QJsonObject> lines = summaries(piped.outLines());
        QCOMPARE(lines.size(), 2);
        QJsonObject expected = summaries(byName.outLines()).value(0);
        QCOMPARE(lines[1].value("file").toString(), m_mp3);
        QCOMPARE(lines[0].value("file").toString(), QString("-"));
        // The stdin summary must match the by-name one key by key, tag text included.
        for (const char *key : {"frames", "samples", "sampleRate", "channels", "bitRate", "durationSeconds", "artist"})
            QVERIFY2(lines[0].value(key) == expected.value(key), key);
        // Guards against two equally empty summaries passing the comparison.
        QVERIFY(expected.value("frames").toInt() > 10);
        // The temporary folder holds no leftover copy of stdin.
        QVERIFY(!privateFolderUsed(tmp.path()));

        // Junk on stdin is one stderr line naming "-", with status 1.
        const Run junk = runCompanion({"info", "-"}, {.stdinFile = m_badMp3, .tmpdir = tmp.path()});
        QCOMPARE(junk.status, 1);
        QCOMPARE(junk.errLines().size(), 1);
        QVERIFY2(junk.err.startsWith("mp3vantor32-cli: Cannot read \"-\": "), junk.err.constData());
        QVERIFY(!privateFolderUsed(tmp.path()));

        // Standard input can be read only once, so "-" twice is wrong usage.
        const Run twice = runCompanion({"info", "-", "-"}, {.stdinFile = m_mp3});
        QCOMPARE(twice.status, 2);
        QVERIFY2(twice.err.contains("can be read only once"), twice.err.constData());
    }

    // The forms lame's and getopt's users type: -V2, -V 2 and --vbr=2 make the
    // same file; letters combine (-qn keeps a file and prints nothing); "--"
    // lets a name begin with "-", which without it is an unknown option.
    void optionForms()
    {
        // Bytes of the first form's output, which every later form must reproduce.
        QByteArray first;
        for (const QStringList &form :
             {QStringList{"-V2"}, QStringList{"-V", "2"}, QStringList{"--vbr=2"}, QStringList{"-qV2"}}) {
            const QString mp3 = path("forms.mp3");
            // Removed before each run, so the comparison sees this run's file only.
            QFile::remove(mp3);
            const Run result = runCompanion(QStringList{"encode"} + form + QStringList{m_wav, mp3});
            QVERIFY2(result.status == 0, result.err.constData());
            // Only the -q form prints nothing; the others report vbrQuality 2.
            if (!form.first().startsWith("-q")) {
                const QList<QJsonObject> lines = summaries(result.outLines());
                QCOMPARE(lines.size(), 1);
                QCOMPARE(lines[0].value("vbrQuality").toInt(), 2);
            } else {
                QCOMPARE(result.out, QByteArray());
            }
            const QByteArray bytes = fileBytes(mp3);
            QVERIFY(bytes.size() > 1000);
            if (first.isEmpty())
                first = bytes;
            QVERIFY2(bytes == first, qPrintable(form.join(' ')));
        }

        // A file already at the output path with known bytes.
        const QByteArray mine("the user's own file\n");
        QVERIFY(writeBytes(path("kept.wav"), mine));
        // -qn combines -q with -n: status 0, nothing printed, and the existing file unchanged byte
        // for byte.
        const Run kept = runCompanion({"decode", "-qn", m_mp3, path("kept.wav")});
        QCOMPARE(kept.status, 0);
        QCOMPARE(kept.out, QByteArray());
        QCOMPARE(fileBytes(path("kept.wav")), mine);

        QVERIFY(QFile::copy(m_mp3, path("-dash.mp3")));
        // Without "--", "-dash.mp3" is read as an option: wrong usage, and no output is written.
        const Run refused = runCompanion({"decode", "-dash.mp3", "-dash.wav"}, {.workingDirectory = m_dir.path()});
        QCOMPARE(refused.status, 2);
        QVERIFY2(refused.err.contains("unknown option"), refused.err.constData());
        QVERIFY(!QFile::exists(path("-dash.wav")));
        // After "--" the same names are files, and the summary echoes the input as given.
        const Run dashed = runCompanion({"decode", "--", "-dash.mp3", "-dash.wav"}, {.workingDirectory = m_dir.path()});
        QVERIFY2(dashed.status == 0, dashed.err.constData());
        QCOMPARE(summaries(dashed.outLines()).value(0).value("input").toString(), QString("-dash.mp3"));
        QVERIFY(QFile::exists(path("-dash.wav")));
    }

    // --no-clobber keeps a file that is there byte for byte and says so.
    void noClobber()
    {
        const QString out = path("keep");
        QVERIFY(QDir().mkpath(out));
        const QByteArray mine("the user's own file\n");
        // tone.mp3 already exists in the output folder; other.wav's output does not.
        QVERIFY(writeBytes(out + "/tone.mp3", mine));
        const QString other = path("other.wav");
        QVERIFY(QFile::copy(m_wav, other));
        // Two inputs: tone.wav, whose output is kept, and other.wav, whose output is written.
        const Run result = runCompanion({"encode", "--no-clobber", "--output-dir", out, m_wav, other});
        QCOMPARE(result.status, 0);
        QCOMPARE(fileBytes(out + "/tone.mp3"), mine);
        QVERIFY(testaudio::scanFrames(out + "/other.mp3").ok);
        const QList<QJsonObject> lines = summaries(result.outLines());
        QCOMPARE(lines.size(), 2);
        // Summaries follow input order: the kept file is "skipped" and the other "done", with
        // status 0.
        QCOMPARE(lines[0].value("status").toString(), QString("skipped"));
        QCOMPARE(lines[1].value("status").toString(), QString("done"));
    }

    // SIGINT, SIGTERM, SIGHUP mid-batch: ended by the signal, no temporary
    // file anywhere, and every file that was reported complete is whole.
    void interrupted_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void interrupted()
    {
        // The inputs are made once and shared by the three rows: 6 s for the first and 40 s for
        // the others, so the first finishes well before the rest.
        QFETCH(int, signal);
        const QString in = path("long");
        if (!QFileInfo::exists(in + "/a.wav")) {
            QVERIFY(QDir().mkpath(in));
            QVERIFY(testaudio::writeSineWav(in + "/a.wav", 44100, 2, 6.0));
            for (const char *name : {"b.wav", "c.wav", "d.wav", "e.wav", "f.wav"})
                QVERIFY(testaudio::writeSineWav(in + "/" + name, 44100, 2, 40.0));
        }
        // Each signal gets its own output and temporary folders.
        const QString out = path(QStringLiteral("signalled%1").arg(signal));
        const QString tmp = out + "-tmp";
        QVERIFY(QDir().mkpath(out));
        QVERIFY(QDir().mkpath(tmp));
        QStringList inputs;
        for (const char *name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"})
            inputs << in + "/" + name;
        QProcess process;
        startWithTmpdir(&process, QStringList{"encode", "--jobs", "2", "--output-dir", out} + inputs, tmp);
        QVERIFY(process.waitForStarted());
        // Caught after the first file is done, while others are being written.
        QByteArray out1;
        // Reads stdout until the first summary line arrives or the process ends.
        while (!out1.contains('\n') && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            out1 += process.readAllStandardOutput();
        }
        QVERIFY2(out1.contains('\n'), "no file finished");
        // The process must still be running when it is signalled, or the test would prove nothing.
        QVERIFY(process.state() == QProcess::Running);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), signal);
        // Collects what was written between the first summary and the end.
        out1 += process.readAllStandardOutput();

        // No dot-named file in the output folder and nothing in the temporary one.
        QCOMPARE(hiddenEntries(out), QStringList());
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Only complete lines are checked; a partial last line is dropped.
        const QList<QJsonObject> lines = summaries(out1.split('\n').mid(0, out1.count('\n')));
        // At least the first file and not all six, so the signal did arrive mid-batch.
        QVERIFY(lines.size() >= 1 && lines.size() < inputs.size());
        // Every file in the output folder has a summary, so no unreported partial output survives.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), lines.size());
        for (const QJsonObject &line : lines) {
            const testaudio::Mp3Frames frames = testaudio::scanFrames(line.value("output").toString());
            QVERIFY(frames.ok);
            // Each reported file is whole: its scanned frames equal frames plus headerFrames.
            QCOMPARE(frames.frames, long(line.value("frames").toInt() + line.value("headerFrames").toInt()));
        }
    }

    // --vbr 2 writes VBR with a Xing header whose frame count libmpg123 confirms.
    void vbr()
    {
        const QString mp3 = path("vbr.mp3");
        // Music-like input, so that the bitrate has something to vary with.
        const QString wav = path("vbr.wav");
        // 44100 × 4 frames: 4 s of audio.
        QVERIFY(
            testaudio::writeWav(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 44100 * 4, {{220, 0.6}, {3000, 0.3}}));
        const Run result = runCompanion({"encode", "--vbr", "2", "--quality", "2", wav, mp3});
        QVERIFY2(result.status == 0, result.err.constData());
        const QList<QJsonObject> lines = summaries(result.outLines());
        QCOMPARE(lines.size(), 1);
        // VBR has no single bitrate, so bitRate is null and vbrQuality is reported instead.
        QVERIFY(lines[0].value("bitRate").isNull());
        QCOMPARE(lines[0].value("vbrQuality").toInt(), 2);

        // libmpg123 is used directly, as a reader independent of the companion.
        mpg123_init();
        mpg123_handle *h = mpg123_new(nullptr, nullptr);
        QVERIFY(h);
        QCOMPARE(mpg123_open(h, QFile::encodeName(mp3).constData()), MPG123_OK);
        off_t rate = 0;
        QCOMPARE(mpg123_getformat(h, (long *)&rate, nullptr, nullptr), MPG123_OK);
        mpg123_frameinfo info{};
        QCOMPARE(mpg123_info(h, &info), MPG123_OK);
        QCOMPARE(int(info.vbr), int(MPG123_VBR));
        const off_t fromHeader = mpg123_framelength(h); // the Xing header's count, before any scan
        // A full scan counts the frames themselves, not the header's claim.
        QCOMPARE(mpg123_scan(h), MPG123_OK);
        const off_t scanned = mpg123_framelength(h);
        mpg123_close(h);
        mpg123_delete(h);
        // The Xing header's frame count equals the scanned count and the summary's frames.
        QCOMPARE(fromHeader, scanned);
        QCOMPARE(qint64(scanned), qint64(lines[0].value("frames").toInt()));
        const testaudio::Mp3Frames frames = testaudio::scanFrames(mp3);
        QVERIFY(frames.ok);
        // Skipping the first frame, the header frame, the remaining frames use more than one
        // bitrate.
        QVERIFY(std::set<int>(frames.bitratesKbps.begin() + 1, frames.bitratesKbps.end()).size() > 1);
    }

    // Tags in UTF-8 (Cyrillic, CJK) read back exactly through our tag reader,
    // and as an ID3v2.4 tag through TagLib; the audio is untouched.
    void tags()
    {
        const QString mp3 = path("tagged.mp3");
        const QString title = QStringLiteral("Песня о тишине");
        const QString artist = QStringLiteral("東京事変 & Кино");
        const QString album = QStringLiteral("アルバム");
        const QString comment = QStringLiteral("Комментарий, 评论");
        // --mono as well, so the channel count also shows that the options were taken.
        const Run result = runCompanion({"encode", "--mono", "--title", title, "--artist", artist, "--album", album,
                                         "--year", "1999", "--track", "3/12", "--comment", comment, m_wav, mp3});
        QVERIFY2(result.status == 0, result.err.constData());
        const QList<QJsonObject> lines = summaries(result.outLines());
        QCOMPARE(lines.value(0).value("channels").toInt(), 1);

        // The program's own tag reader: its two texts must be the artist and the title exactly.
        TagLibTagReader reader;
        reader.setTagFileName(mp3);
        reader.ReadTag();
        QCOMPARE(reader.TagTextA(), artist);
        QCOMPARE(reader.TagTextB(), title);

        TagLib::MPEG::File file(QFile::encodeName(mp3).constData());
        QVERIFY(file.hasID3v2Tag());
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag();
        // With no form option given, the ID3v2 tag is version 2.4.
        QCOMPARE(int(tag->header()->majorVersion()), 4);
        // to8Bit(true) yields UTF-8, so the comparison covers the Cyrillic and CJK text.
        QCOMPARE(QString::fromStdString(tag->album().to8Bit(true)), album);
        QCOMPARE(QString::fromStdString(tag->comment().to8Bit(true)), comment);
        // track() gives only the number 3, while the TRCK frame keeps "3/12" whole.
        QCOMPARE(tag->year(), 1999u);
        QCOMPARE(tag->track(), 3u);
        QCOMPARE(QString::fromStdString(tag->frameListMap()["TRCK"].front()->toString().to8Bit(true)), QString("3/12"));
        const auto *titleFrame = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(
            tag->frameListMap()["TIT2"].front());
        QVERIFY(titleFrame);
        // In version 2.4 the title frame is stored as UTF-8.
        QCOMPARE(int(titleFrame->textEncoding()), int(TagLib::String::UTF8));

        const testaudio::FloatPcm audio = testaudio::decode(mp3);
        QVERIFY(audio.ok);
        QCOMPARE(audio.channels, 1);
        // Tagging leaves the audio intact: 88200 samples after decoding, in one channel.
        QCOMPARE(audio.length, qint64(88200));
        QCOMPARE(audio.audioFrames, long(lines.value(0).value("frames").toInt()));
    }

    // --id3v2.3 and --id3v1: the ID3v2 tag in version 2.3 (UTF-16 texts, the
    // year as TYER) and an ID3v1.1 tag at the end, read back by TagLib and by
    // ffprobe; Latin-1 texts whole in ID3v1, others as "?", long ones cut.
    void tagForms_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("major");
        QTest::addColumn<bool>("id3v1");
        // --id3v2.3 alone lowers the version and adds no ID3v1 tag; --id3v1 alone keeps version
        // 2.4 and adds one.
        QTest::newRow("--id3v2.3") << QStringList{"--id3v2.3"} << 3 << false;
        QTest::newRow("--id3v1") << QStringList{"--id3v1"} << 4 << true;
        QTest::newRow("both") << QStringList{"--id3v1", "--id3v2.3"} << 3 << true;
    }

    void tagForms()
    {
        QFETCH(QStringList, options);
        QFETCH(int, major);
        QFETCH(bool, id3v1);

        // One file per row, named after its data tag.
        const QString mp3 = path(QStringLiteral("forms %1.mp3").arg(QTest::currentDataTag()));
        // 43 characters: all Latin-1, so ID3v1 keeps its first 30 whole.
        const QString title = QStringLiteral("Café à la crème, a title longer than thirty");
        const QString artist = QStringLiteral("Кино");
        const QString album = QStringLiteral("東京");
        const QString comment = QStringLiteral("Naïve");
        const Run result = runCompanion(QStringList{"encode", "--title", title, "--artist", artist, "--album", album,
                                                    "--year", "1999", "--track", "3/12", "--comment", comment, m_wav,
                                                    mp3}
                                        + options);
        QVERIFY2(result.status == 0, result.err.constData());

        const auto text = [](const TagLib::String &s) { return QString::fromStdString(s.to8Bit(true)); };
        TagLib::MPEG::File file(QFile::encodeName(mp3).constData());
        QVERIFY(file.isValid());
        QVERIFY(file.hasID3v2Tag());
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag();
        QCOMPARE(int(tag->header()->majorVersion()), major);
        QCOMPARE(text(tag->title()), title);
        QCOMPARE(text(tag->artist()), artist);
        QCOMPARE(text(tag->album()), album);
        QCOMPARE(text(tag->comment()), comment);
        QCOMPARE(tag->year(), 1999u);
        QCOMPARE(text(tag->frameListMap()["TRCK"].front()->toString()), QString("3/12"));
        const auto *titleFrame = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(
            tag->frameListMap()["TIT2"].front());
        QVERIFY(titleFrame);
        // As stored (TagLib reads a version 2.3 TYER as TDRC).
        const QByteArray bytes = fileBytes(mp3);
        // The stored tag is its 10-byte header plus tagSize, which TagLib counts without the
        // header.
        const QByteArray stored = bytes.left(10 + qsizetype(tag->header()->tagSize()));
        QVERIFY(stored.startsWith("ID3"));
        // The fourth byte of the header is the major version.
        QCOMPARE(int(stored.at(3)), major);
        // Checked on the raw bytes, because TagLib presents a version 2.3 TYER as TDRC when
        // reading.
        if (major == 3) {
            QCOMPARE(int(titleFrame->textEncoding()), int(TagLib::String::UTF16));
            QVERIFY(stored.contains("TYER"));
            QVERIFY(!stored.contains("TDRC"));
        } else {
            QCOMPARE(int(titleFrame->textEncoding()), int(TagLib::String::UTF8));
            QVERIFY(stored.contains("TDRC"));
        }

        QCOMPARE(file.hasID3v1Tag(), id3v1);
        // An ID3v1 tag is the last 128 bytes, starting with "TAG".
        QCOMPARE(bytes.right(128).startsWith("TAG"), id3v1);
        if (id3v1) {
            TagLib::ID3v1::Tag *old = file.ID3v1Tag();
            QCOMPARE(text(old->title()), title.left(30));
            // Non-Latin-1 text becomes one "?" per character: "Кино" gives four, "東京" two.
            QCOMPARE(text(old->artist()), QString("????"));
            QCOMPARE(text(old->album()), QString("??"));
            // "Naïve" is Latin-1, so it survives whole in ID3v1.
            QCOMPARE(text(old->comment()), comment);
            QCOMPARE(old->year(), 1999u);
            QCOMPARE(old->track(), 3u);
        }

        // What another reader makes of it: ffprobe prefers the ID3v2 tag.
        const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        // Required rather than skipped: a missing ffprobe fails the test.
        QVERIFY2(!ffprobe.isEmpty(), "ffprobe is not installed (scripts/setup.sh installs ffmpeg)");
        QProcess probe;
        // Prints only the three tags as key=value lines, each with a "TAG:" prefix.
        probe.start(ffprobe,
                    {"-v", "error", "-show_entries", "format_tags=title,artist,album", "-of",
                     "default=noprint_wrappers=1", mp3});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        const QString probed = QString::fromUtf8(probe.readAllStandardOutput());
        for (const QString &line : {"TAG:title=" + title, "TAG:artist=" + artist, "TAG:album=" + album})
            QVERIFY2(probed.contains(line), qPrintable(probed));

        // The audio is the same as without any tag.
        const testaudio::FloatPcm audio = testaudio::decode(mp3);
        QVERIFY(audio.ok);
        // Whatever the tag forms, decoding still gives 88200 samples.
        QCOMPARE(audio.length, qint64(88200));
    }

    // decode --mono --rate: one channel at the new rate, the length scaled.
    void decodeMonoAndRate()
    {
        const QString wav = path("mono22.wav");
        // The 2 s stereo MP3 decoded to one channel at 22050 Hz.
        const Run result = runCompanion({"decode", "--mono", "--rate", "22050", m_mp3, wav});
        QVERIFY2(result.status == 0, result.err.constData());
        const QList<QJsonObject> lines = summaries(result.outLines());
        const testaudio::Pcm pcm = testaudio::readSoundFile(wav);
        QCOMPARE(pcm.rate, 22050);
        QCOMPARE(pcm.channels, 1);
        // 2 s at 22050 Hz is 44100 frames, the source's 88200 scaled by half.
        QCOMPARE(pcm.frames(), qint64(44100));
        QCOMPARE(lines.value(0).value("samples").toInteger(), pcm.frames());
        QCOMPARE(lines.value(0).value("sampleRate").toInt(), 22050);
        // The mix holds both tones of the source (440 Hz left, 660 Hz right).
        QVERIFY(testaudio::rms(pcm.samples, 1, 0, 4410, 40000) > 0.2 * 32768);
        // No dot-named leftovers at the top of the fixture folder.
        QCOMPARE(hiddenEntries(m_dir.path()), QStringList());
    }

    void verbose()
    {
        // -v adds format details on stderr while stdout still carries exactly one summary.
        const Run result = runCompanion({"-v", "info", m_mp3});
        QCOMPARE(result.status, 0);
        QVERIFY2(result.err.contains("44100 Hz, 2 channel(s)"), result.err.constData());
        QCOMPARE(summaries(result.outLines()).size(), 1);
    }
};

// A main without a GUI application object: every test here works through external processes and
// files.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
