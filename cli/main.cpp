// mp3vantor32-cli: the player's components without windows, for scripts and
// benchmarks. See usageText() or cli/README.md.
#include "app/apptitle.h"
#include "encode_command.h"
#include "components/componenterror.h"
#include "engine/mpg123engine.h"
#include "engine/soundidentity.h"
#include "tags/taglibtagreader.h"
#include "progressbar.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

enum ExitCode { Success = 0, Failed = 1, WrongUsage = 2 };

const char *usageText()
{
    return "Usage:\n"
           "  mp3vantor32-cli info FILE\n"
           "      Opens FILE and prints its frame count, sample frequency, bitrate,\n"
           "      channels, duration, tag texts and how long opening took.\n"
           "  mp3vantor32-cli decode IN.mp3 OUT.wav\n"
           "      Decodes IN.mp3 into the 16-bit WAV file OUT.wav, as the converter\n"
           "      window does. OUT.wav appears only when complete.\n"
           "  mp3vantor32-cli encode IN.wav OUT.mp3 [--rate 32000|44100|48000] [--bitrate BITS]\n"
           "      Encodes IN.wav into the MPEG-1 Layer III file OUT.mp3, as the encoder\n"
           "      window does (default: the input's rate where MPEG-1 has it, else\n"
           "      44100 Hz; 128000 bit/s). OUT.mp3 appears only when complete.\n"
           "  mp3vantor32-cli play FILE [--from FRAME] [--seconds S]\n"
           "      Plays FILE on the sound device, from frame FRAME (default 0), for S\n"
           "      seconds (default: to the end).\n"
           "\n"
           "Prints a one-line JSON summary on stdout, and a progress bar on stderr\n"
           "when stderr is a terminal.\n"
           "Exit status: 0 success; 1 a file that cannot be read or written, or no\n"
           "sound device (a one-line message on stderr); 2 wrong usage.\n";
}

int wrongUsage(const QString &problem)
{
    std::fprintf(stderr, "mp3vantor32-cli: %s\n\n%s", qPrintable(problem), usageText());
    return WrongUsage;
}

int failure(const QString &message)
{
    std::fprintf(stderr, "mp3vantor32-cli: %s\n", qPrintable(message));
    return Failed;
}

void printSummary(const QJsonObject &summary)
{
    std::fprintf(stdout, "%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

double durationSeconds(const Mpg123Engine &engine)
{
    return engine.sampleRate() > 0 ? double(engine.sampleCount()) / engine.sampleRate() : 0.0;
}

int info(const QString &path)
{
    Mpg123Engine engine;
    QElapsedTimer clock;
    clock.start();
    const qint16 status = engine.OpenFile(path, QString());
    const double openMilliseconds = double(clock.nsecsElapsed()) / 1e6;
    if (status != 0)
        return failure(engine.openFailure());

    // The tag texts come from the tag reader the player itself uses.
    TagLibTagReader tags;
    tags.setTagFileName(path);
    tags.ReadTag();

    printSummary({
        {"command", "info"},
        {"file", path},
        {"frames", engine.FrameCount()},
        {"sampleFrequency", engine.SampleFrequency()},
        {"sampleRate", engine.sampleRate()},
        {"bitrate", engine.Bitrate()},
        {"channels", engine.channels()},
        {"samples", engine.sampleCount()},
        {"durationSeconds", durationSeconds(engine)},
        {"openMilliseconds", openMilliseconds},
        {"tagTextA", tags.TagTextA()},
        {"tagTextB", tags.TagTextB()},
    });
    return Success;
}

int decode(const QString &input, const QString &output)
{
    Mpg123Engine engine;
    if (engine.OpenFile(input, output) != 0)
        return failure(engine.openFailure());
    const qint32 frames = engine.FrameCount();
    ProgressBar progress(frames);
    int result = Success;
    QObject::connect(&engine, &PlayerEngine::PositionChanged, [&](qint32 frame) {
        progress.show(frame);
        if (frame == frames)
            QCoreApplication::exit(Success);
    });
    QObject::connect(&engine, &PlayerEngine::ErrorOccurred, [&](const QString &message) {
        progress.finish();
        result = failure(message);
        QCoreApplication::exit(Failed);
    });
    QElapsedTimer clock;
    clock.start();
    engine.Play();
    QCoreApplication::exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    progress.finish();
    if (result != Success)
        return result;
    printSummary({
        {"command", "decode"},
        {"input", input},
        {"output", output},
        {"frames", frames},
        {"samples", engine.sampleCount()},
        {"wallSeconds", seconds},
        {"speed", seconds > 0 ? durationSeconds(engine) / seconds : 0.0},
    });
    return Success;
}

int play(const QString &path, qint32 from, std::optional<double> seconds)
{
    Mpg123Engine engine;
    if (engine.OpenFile(path, QString()) != 0)
        return failure(engine.openFailure());
    const qint32 frames = engine.FrameCount();
    ProgressBar progress(frames);
    qint32 lastFrame = from;
    int result = Success;
    QObject::connect(&engine, &PlayerEngine::PositionChanged, [&](qint32 frame) {
        lastFrame = frame;
        progress.show(frame);
        if (frame == frames)
            QCoreApplication::exit(Success);
    });
    QObject::connect(&engine, &PlayerEngine::ErrorOccurred, [&](const QString &message) {
        progress.finish();
        result = failure(message);
        QCoreApplication::exit(Failed);
    });
    QElapsedTimer clock;
    clock.start();
    try {
        engine.Seek(from);
        engine.Play();
    } catch (const ComponentError &error) {
        return failure(error.message());
    }
    if (seconds)
        QTimer::singleShot(int(*seconds * 1000.0), [] { QCoreApplication::exit(Success); });
    QCoreApplication::exec();
    engine.Stop();
    progress.finish();
    if (result != Success)
        return result;
    printSummary({
        {"command", "play"},
        {"file", path},
        {"from", from},
        {"lastFrame", lastFrame},
        {"frames", frames},
        {"wallSeconds", double(clock.nsecsElapsed()) / 1e9},
    });
    return Success;
}

} // namespace

int main(int argc, char *argv[])
{
    // A write past the file size limit fails with EFBIG and its message instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    SoundIdentity::set(QStringLiteral("MP3 Vantor32 (command line)"), QString::fromLatin1(kApplicationId));
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return wrongUsage(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        std::fputs(usageText(), stdout);
        return Success;
    }
    if (command == QLatin1String("info")) {
        if (args.size() != 1)
            return wrongUsage(QStringLiteral("info takes one file"));
        return info(args.first());
    }
    if (command == QLatin1String("decode")) {
        if (args.size() != 2)
            return wrongUsage(QStringLiteral("decode takes an input and an output file"));
        return decode(args.at(0), args.at(1));
    }
    if (command == QLatin1String("encode"))
        return runEncodeCommand(args);
    if (command == QLatin1String("play")) {
        QString file;
        qint32 from = 0;
        std::optional<double> seconds;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString &arg = args.at(i);
            bool ok = true;
            if (arg == QLatin1String("--from") && i + 1 < args.size()) {
                from = args.at(++i).toInt(&ok);
                if (!ok || from < 0)
                    return wrongUsage(QStringLiteral("--from takes a frame number (0 or more)"));
            } else if (arg == QLatin1String("--seconds") && i + 1 < args.size()) {
                seconds = args.at(++i).toDouble(&ok);
                if (!ok || *seconds < 0 || *seconds > 24 * 3600)
                    return wrongUsage(QStringLiteral("--seconds takes a number of seconds"));
            } else if (arg.startsWith(QLatin1String("--")) || !file.isEmpty()) {
                return wrongUsage(QStringLiteral("unexpected argument: %1").arg(arg));
            } else {
                file = arg;
            }
        }
        if (file.isEmpty())
            return wrongUsage(QStringLiteral("play takes a file"));
        return play(file, from, seconds);
    }
    return wrongUsage(QStringLiteral("unknown command: %1").arg(command));
}
