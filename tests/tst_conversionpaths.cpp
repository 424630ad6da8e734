// The inputs and outputs a conversion refuses before it reads or writes
// anything, given alike to the windows' components (the player engine's
// decode, the encoder) and to the companion's decode and encode: an input that
// is no regular file, an output that is the input under whatever name, an
// output name no file can have. Each route answers the same clause, and the
// input is left as it was.
#include "app/realfactory.h"
#include "components/componenterror.h"
#include "components/encoder.h"
#include "components/playerengine.h"
#include "support/filebytes.h"
#include "support/testaudio.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Route { WindowDecode, WindowEncode, CompanionDecode, CompanionEncode };

// How the output of a case is named.
enum class OutputKind {
    Fresh,          // a new file beside the input
    Same,           // the input's own path
    SymbolicLink,   // a symbolic link to the input
    HardLink,       // a hard link to the input
    DescriptorPath, // /dev/stdout (the companion) or /proc/self/fd/N (the window), open on the input
    StandardOutput, // "-", standard output open on the input (the companion only)
    UnmakeableName, // a name that is not valid text
};

// What the input of a case is.
enum class InputKind { File, NamedPipe, Folder, NullDevice, Missing, DanglingLink };

bool isEncode(Route route)
{
    return route == Route::WindowEncode || route == Route::CompanionEncode;
}

bool isCompanion(Route route)
{
    return route == Route::CompanionDecode || route == Route::CompanionEncode;
}

} // namespace

Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(OutputKind)
Q_DECLARE_METATYPE(InputKind)

class TestConversionPaths : public QObject {
    Q_OBJECT

    RealComponentFactory m_factory;
    QByteArray m_mp3, m_wav;

    // The message the route gives for `input` into `output`; `outputFd`, when
    // not -1, is open on the input, for the routes that write through a
    // descriptor.
    QString messageOf(Route route, const QString &input, const QString &output, OutputKind kind, int outputFd)
    {
        if (route == Route::WindowDecode) {
            std::unique_ptr<PlayerEngine> engine = m_factory.createPlayerEngine();
            QSignalSpy errors(engine.get(), &PlayerEngine::ErrorOccurred);
            if (engine->OpenFile(input, output) >= 0 || engine->Play() >= 0)
                return QStringLiteral("(accepted)");
            return errors.wait(5000) ? errors.first().at(0).toString() : QStringLiteral("(no message)");
        }
        if (route == Route::WindowEncode) {
            std::unique_ptr<Encoder> encoder = m_factory.createEncoder();
            if (encoder->Open(input, output) >= 0)
                return QStringLiteral("(accepted)");
            try {
                encoder->Encode();
            } catch (const ComponentError &error) {
                return error.message();
            }
            return QStringLiteral("(no message)");
        }
        QProcess companion;
        if (outputFd >= 0)
            companion.setStandardOutputFile(input, QIODevice::Append);
        QStringList arguments{isEncode(route) ? "encode" : "decode", input};
        if (kind == OutputKind::StandardOutput)
            arguments << "-";
        else if (kind == OutputKind::DescriptorPath)
            arguments << "/dev/stdout";
        else
            arguments << output;
        if (kind == OutputKind::UnmakeableName) {
            // The command line as bytes: a name that is not valid UTF-8.
            companion.setProgram(QStringLiteral("/bin/sh"));
            companion.setArguments({"-c",
                                    QStringLiteral("exec \"$0\" %1 \"$1\" \"$(printf '%2\\377.out')\"")
                                        .arg(arguments.first(), QFileInfo(input).absolutePath() + "/"),
                                    QStringLiteral(VANTOR_CLI), input});
        } else {
            companion.setProgram(QStringLiteral(VANTOR_CLI));
            companion.setArguments(arguments);
        }
        companion.start();
        if (!companion.waitForFinished(60000))
            return QStringLiteral("(did not end)");
        if (companion.exitStatus() != QProcess::NormalExit || companion.exitCode() != 1)
            return QStringLiteral("(ended with %1)").arg(companion.exitCode());
        return QString::fromUtf8(companion.readAllStandardError()).trimmed();
    }

private slots:
    void initTestCase()
    {
        m_mp3 = testaudio::toneMp3(44100, 2, 1.0, 128);
        m_wav = testaudio::toneWav(44100, 2, 44100);
        QVERIFY(!m_mp3.isEmpty() && !m_wav.isEmpty());
    }

    void refusedAlikeByEveryRoute_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<InputKind>("input");
        QTest::addColumn<OutputKind>("output");
        QTest::addColumn<QString>("clause");

        const QString sameFile = QStringLiteral("the output file is the input file");
        const QString unmakeable = QStringLiteral("is not valid UTF-8, so no file of exactly that name can be made");
        const struct {
            const char *name;
            InputKind input;
            OutputKind output;
            QString clause;
        } cases[] = {
            {"same path", InputKind::File, OutputKind::Same, sameFile},
            {"symbolic link", InputKind::File, OutputKind::SymbolicLink, sameFile},
            {"hard link", InputKind::File, OutputKind::HardLink, sameFile},
            {"descriptor path onto the input", InputKind::File, OutputKind::DescriptorPath, sameFile},
            {"standard output onto the input", InputKind::File, OutputKind::StandardOutput, sameFile},
            {"output name not valid text", InputKind::File, OutputKind::UnmakeableName, unmakeable},
            {"named pipe input", InputKind::NamedPipe, OutputKind::Fresh, "it is not a regular file (a named pipe)"},
            {"null device input", InputKind::NullDevice, OutputKind::Fresh,
             "it is not a regular file (a character device)"},
            {"folder input", InputKind::Folder, OutputKind::Fresh, "it is a folder, not a file"},
            {"missing input", InputKind::Missing, OutputKind::Fresh, ": the file does not exist"},
            {"dangling link input", InputKind::DanglingLink, OutputKind::Fresh,
             "it is a symbolic link to a file that does not exist"},
        };
        const std::pair<const char *, Route> routes[] = {{"window decode", Route::WindowDecode},
                                                         {"window encode", Route::WindowEncode},
                                                         {"companion decode", Route::CompanionDecode},
                                                         {"companion encode", Route::CompanionEncode}};
        for (const auto &entry : cases) {
            for (const auto &[routeName, route] : routes) {
                if (entry.output == OutputKind::StandardOutput && !isCompanion(route))
                    continue; // a window has no standard output to write to
                QString clause = entry.clause;
                // The encoder window names the file it reads by its kind.
                if (route == Route::WindowEncode && clause == sameFile)
                    clause = QStringLiteral("it is the WAV file being encoded");
                QTest::addRow("%s, %s", entry.name, routeName) << route << entry.input << entry.output << clause;
            }
        }
    }

    void refusedAlikeByEveryRoute()
    {
        QFETCH(Route, route);
        QFETCH(InputKind, input);
        QFETCH(OutputKind, output);
        QFETCH(QString, clause);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray content = isEncode(route) ? m_wav : m_mp3;
        QString inputPath = dir.filePath(isEncode(route) ? "in.wav" : "in.mp3");
        switch (input) {
        case InputKind::File:
            QVERIFY(writeBytes(inputPath, content));
            break;
        case InputKind::NamedPipe:
            QVERIFY(::mkfifo(QFile::encodeName(inputPath).constData(), 0600) == 0);
            break;
        case InputKind::Folder:
            QVERIFY(QDir(dir.path()).mkdir(QFileInfo(inputPath).fileName()));
            break;
        case InputKind::NullDevice:
            inputPath = QStringLiteral("/dev/null");
            break;
        case InputKind::Missing:
            break;
        case InputKind::DanglingLink:
            QVERIFY(QFile::link(dir.filePath("gone"), inputPath));
            break;
        }

        QString outputPath = dir.filePath(isEncode(route) ? "out.mp3" : "out.wav");
        int fd = -1;
        switch (output) {
        case OutputKind::Fresh:
        case OutputKind::StandardOutput:
            break;
        case OutputKind::Same:
            outputPath = inputPath;
            break;
        case OutputKind::SymbolicLink:
            QVERIFY(QFile::link(inputPath, outputPath));
            break;
        case OutputKind::HardLink:
            QVERIFY(::link(QFile::encodeName(inputPath).constData(), QFile::encodeName(outputPath).constData()) == 0);
            break;
        case OutputKind::DescriptorPath:
            fd = ::open(QFile::encodeName(inputPath).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            QVERIFY(fd >= 0);
            outputPath = QStringLiteral("/proc/self/fd/%1").arg(fd);
            break;
        case OutputKind::UnmakeableName:
            // A lone surrogate: no file name on disk reads back as this text.
            outputPath = dir.filePath(QStringLiteral("out") + QChar(0xD800) + QStringLiteral(".out"));
            break;
        }
        const int companionFd = output == OutputKind::DescriptorPath || output == OutputKind::StandardOutput ? 1 : -1;
        const QString message = messageOf(route, inputPath, outputPath, output, companionFd);
        if (fd >= 0)
            ::close(fd);

        QVERIFY2(message.contains(clause), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("\"%1\"").arg(inputPath)) || route == Route::WindowEncode,
                 qPrintable(message));
        if (input == InputKind::File)
            QCOMPARE(fileBytes(inputPath), content);
        // Nothing was made beside the input: no output, no temporary file.
        QStringList expected{QFileInfo(inputPath).fileName()};
        if (output == OutputKind::SymbolicLink || output == OutputKind::HardLink)
            expected << QFileInfo(outputPath).fileName();
        if (input == InputKind::NullDevice || input == InputKind::Missing)
            expected = output == OutputKind::Fresh ? QStringList() : expected;
        expected.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestConversionPaths)
#include "tst_conversionpaths.moc"
