// play: a file on the sound device through the player engine.
#include "commands.h"
#include "interrupt.h"

#include "components/componenterror.h"
#include "engine/mpg123engine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace cli;

const char kPlayUsage[] =
    "Usage: mp3vantor32-cli play [OPTIONS] FILE.mp3\n"
    "Plays FILE on the sound device through the player engine.\n"
    "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw sends the samples to a file.\n"
    "  --from FRAME    start at MPEG frame FRAME (default 0)\n"
    "  --seconds S     stop after S seconds (default: at the end)\n"
    "  -q, --quiet     no progress line, no summary\n"
    "  -v, --verbose   stream details on stderr\n"
    "  -h, --help      this text\n"
    "  --version       the versions of the program and its libraries\n";

int runPlay(const QStringList &words, Output output)
{
    Arguments arguments;
    QList<OptionSpec> specs = commonOptions();
    specs += {{"from", 0, true}, {"seconds", 0, true}};
    if (const QString problem = parseArguments(words, specs, &arguments); !problem.isEmpty())
        return usageError(problem, kPlayUsage);
    if (const std::optional<int> status = commonActions(arguments, kPlayUsage, &output))
        return *status;
    if (arguments.positional.size() != 1)
        return usageError(QStringLiteral("play takes one file"), kPlayUsage);
    const QString path = arguments.positional.first();
    Trim trim;
    if (const QString problem = parseTrim(arguments, &trim); !problem.isEmpty())
        return usageError(problem, kPlayUsage);
    const qint32 from = trim.from;
    const std::optional<double> seconds = trim.seconds;
    if (path == QLatin1String("-"))
        return usageError(QStringLiteral("play reads a file by name; standard input (\"-\") is not one"), kPlayUsage);
    if (const QString problem = inputProblem(path); !problem.isEmpty()) {
        message(QStringLiteral("Cannot play %1: %2.").arg(quoted(path), problem));
        return Failed;
    }

    Mpg123Engine engine;
    if (engine.OpenFile(path, QString()) != 0) {
        message(engine.openFailure());
        return Failed;
    }
    const qint32 frames = engine.FrameCount();
    if (output.verbose)
        message(QStringLiteral("%1: %2 Hz, %3 channel(s), %4 kbit/s on average, %5 frames")
                    .arg(path)
                    .arg(engine.sampleRate())
                    .arg(engine.channels())
                    .arg(engine.Bitrate())
                    .arg(frames));
    const bool showProgress = !output.quiet && ::isatty(STDERR_FILENO) == 1;
    QEventLoop loop;
    qint32 lastFrame = from;
    QString failure;
    QObject::connect(&engine, &PlayerEngine::PositionChanged, &loop, [&](qint32 frame) {
        lastFrame = frame;
        if (showProgress) {
            std::fprintf(stderr, "\r%d/%d frames\x1b[K", frame, frames);
            std::fflush(stderr);
        }
        if (frame == frames)
            loop.quit();
    });
    QObject::connect(&engine, &PlayerEngine::ErrorOccurred, &loop, [&](const QString &message) {
        failure = message;
        loop.quit();
    });
    Interrupt::onSignal(&loop, [&] { loop.quit(); });
    QElapsedTimer clock;
    clock.start();
    try {
        engine.Seek(from);
        engine.Play();
    } catch (const ComponentError &error) {
        message(error.message());
        return Failed;
    }
    if (seconds)
        QTimer::singleShot(int(*seconds * 1000.0), &loop, [&] { loop.quit(); });
    loop.exec();
    engine.Stop();
    if (showProgress)
        std::fputs("\r\x1b[K", stderr);
    if (Interrupt::caught())
        return Interrupt::exitStatus();
    if (!failure.isEmpty()) {
        message(failure);
        return Failed;
    }
    return printSummary({{"command", "play"},
                         {"status", "done"},
                         {"file", path},
                         {"startFrame", from},
                         {"endFrame", lastFrame},
                         {"frames", frames},
                         {"elapsedSeconds", secondsSince(clock.nsecsElapsed())}},
                        output)
        ? Success
        : Failed;
}
