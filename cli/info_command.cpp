// info: what the player makes of MP3 files: exact length, format, tag texts.
#include "commands.h"
#include "interrupt.h"
#include "scratch.h"

#include "engine/mpg123decoder.h"
#include "tags/taglibtagreader.h"

#include <QElapsedTimer>

#include <unistd.h>

using namespace cli;

// The text usageError prints after every problem runInfo finds, and the one main's help command
// prints for "help info".
const char kInfoUsage[] =
    "Usage: mp3vantor32-cli info [OPTIONS] FILE.mp3...\n"
    "Opens each file as the player does (a full frame scan, so the counts are\n"
    "exact) and prints one summary line for it: frames, samples, rate, channels,\n"
    "average bitrate, duration, the artist and title the player shows.\n"
    "FILE may be - (standard input: it is read into a temporary file first).\n"
    "  -q, --quiet    no summary (the exit status tells whether all can be read)\n"
    "  -v, --verbose  stream details on stderr\n"
    "  -h, --help     this text\n"
    "  --version      the versions of the program and its libraries\n";

namespace {

// One file: true when it could be read and its line written. `path` is the
// file to open, `name` the one given (differing for standard input).
bool describe(const QString &name, const QString &path, const Output &output)
{
    // Checked before decoding, so an unreadable path is reported with inputProblem's reason rather
    // than the decoder's.
    if (const QString problem = inputProblem(path); !problem.isEmpty()) {
        message(QStringLiteral("Cannot read %1: %2.").arg(quoted(name), problem));
        return false;
    }
    // The time covers the decoder's opening and the tag reading, reported as elapsedSeconds.
    QElapsedTimer clock;
    clock.start();
    QString reason;
    const std::unique_ptr<Mpg123Decoder> decoder = Mpg123Decoder::open(path, &reason);
    if (!decoder) {
        message(QStringLiteral("Cannot read %1: %2.").arg(quoted(name), reason));
        return false;
    }
    // The tag texts come from the tag reader the player itself uses.
    TagLibTagReader tags;
    tags.setTagFileName(path);
    tags.ReadTag();
    const double elapsed = secondsSince(clock.nsecsElapsed());
    const int rate = decoder->sampleRate();
    // Samples over rate, e.g. 441000 samples at 44100 Hz give 10.0 seconds; 0 when the rate is 0.
    const double duration = rate > 0 ? double(decoder->sampleCount()) / rate : 0.0;
    if (output.verbose)
        message(QStringLiteral("%1: MPEG audio, %2 samples a frame, %3 Hz, %4 channel(s), %5 kbit/s on average")
                    .arg(name)
                    .arg(decoder->samplesPerFrame())
                    .arg(rate)
                    .arg(decoder->channels())
                    .arg(decoder->averageBitrate()));
    // The result is printSummary's, so a summary line that cannot be written also counts as a
    // failure.
    return printSummary({{"command", "info"},
                         {"status", "done"},
                         {"file", name},
                         {"frames", decoder->frameCount()},
                         {"samples", decoder->sampleCount()},
                         {"sampleRate", rate},
                         {"channels", decoder->channels()},
                         {"bitRate", qint64(decoder->averageBitrate()) * 1000},
                         {"durationSeconds", duration},
                         {"artist", tags.TagTextA()},
                         {"title", tags.TagTextB()},
                         {"elapsedSeconds", elapsed}},
                        output);
}

} // namespace

int runInfo(const QStringList &words, Output output)
{
    Arguments arguments;
    if (const QString problem = parseArguments(words, commonOptions(), &arguments); !problem.isEmpty())
        return usageError(problem, kInfoUsage);
    if (const std::optional<int> status = commonActions(arguments, kInfoUsage, &output))
        return *status;
    if (arguments.positional.isEmpty())
        return usageError(QStringLiteral("no file given"), kInfoUsage);
    // Standard input is consumed by its one copy, so a second - could never be read.
    if (arguments.positional.count(QStringLiteral("-")) > 1)
        return usageError(QStringLiteral("standard input (\"-\") can be read only once"), kInfoUsage);
    Scratch scratch;
    bool allRead = true;
    for (const QString &name : arguments.positional) {
        // Checked before each file and again after standard input is copied, so a signal stops the
        // loop without describing further files.
        if (Interrupt::caught())
            return Interrupt::exitStatus();
        QString path = name;
        if (name == QLatin1String("-")) {
            // The decoder scans and seeks: standard input is first copied to a file.
            QString reason;
            // The checks go in order: a closed stream, a terminal, then a scratch path; a failed
            // copy that gave no reason gets a general one.
            if (standardStreamClosed(STDIN_FILENO))
                reason = QStringLiteral("it is closed");
            else if (::isatty(STDIN_FILENO) == 1)
                reason = QStringLiteral("it is a terminal; redirect a file or a pipe into it");
            else if (path = scratch.path(QStringLiteral("-"), &reason); !path.isEmpty())
                if (!Scratch::copyStdin(path, &reason) && reason.isEmpty())
                    reason = QStringLiteral("it could not be read");
            if (Interrupt::caught())
                return Interrupt::exitStatus();
            // A failed standard input marks the run as failed but the remaining files are still
            // described.
            if (!reason.isEmpty()) {
                message(QStringLiteral("Cannot read standard input: %1.").arg(reason));
                allRead = false;
                continue;
            }
        }
        // describe is called before allRead is tested, so every file is described even after an
        // earlier failure.
        allRead = describe(name, path, output) && allRead;
    }
    return allRead ? Success : Failed;
}
