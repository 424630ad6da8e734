// play: MP3 files, one after another, on the sound device through the player engine.
#include "commands.h"
#include "interrupt.h"
#include "scratch.h"
#include "terminalkeys.h"

#include "components/componenterror.h"
#include "engine/mpg123engine.h"
#include "tags/taglibtagreader.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace cli;

// The usage text that is printed for -h and that follows every usage error from runPlay().
const char kPlayUsage[] =
    "Usage: mp3vantor32-cli play [OPTIONS] FILE.mp3...\n"
    "Plays the files one after another on the sound device through the player\n"
    "engine, at full level. FILE may be - (standard input: it is read into a\n"
    "temporary file first, so playing starts once the input has ended).\n"
    "On a terminal (stderr) a line shows the position, the length and the tag:\n"
    "  01:23 / 04:56  Artist - Title\n"
    "Keys, when stdin is a terminal: q ends playing, n or Enter goes to the next file.\n"
    "A file that cannot be played is named on stderr and the next one plays; the\n"
    "exit status is then 1.\n"
    "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw sends the samples to a file.\n"
    "  --from FRAME    start each file at MPEG frame FRAME (default 0)\n"
    "  --seconds S     play S seconds of each file (default: to its end)\n"
    "  -q, --quiet     no position line, no summary\n"
    "  -v, --verbose   stream details on stderr\n"
    "  -h, --help      this text\n"
    "  --version       the versions of the program and its libraries\n";

namespace {

// How playing one file ended.
enum class Ended {
    Played,      // to its end, or --seconds
    Next,        // n or Enter
    Quit,        // q
    Failed,      // the file cannot be played: said on stderr
    NoDevice,    // no sound device: no other file would play either
    Interrupted, // SIGINT, SIGTERM or SIGHUP
};

// "04:56"; past an hour the minutes run on ("75:03").
QString clockText(qint64 samples, int rate)
{
    // A rate of 0 or less shows "00:00" instead of dividing by zero. For example, 13053600 samples
    // at 44100 Hz make 296 seconds, which prints as "04:56".
    const qint64 seconds = rate > 0 ? samples / rate : 0;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The position line, on stderr while it is a terminal: rewritten in place,
// cut to the terminal's width so that it never wraps onto a second line.
class PositionLine {
public:
    // When `shown` is false, show() draws nothing, so m_dirty stays false and clear() writes
    // nothing either.
    explicit PositionLine(bool shown) : m_shown(shown) {}

    void show(const QString &text)
    {
        // Text equal to what is already drawn is skipped, which saves redrawing on every position
        // signal that lands in the same second. The m_dirty test makes the same text draw again
        // after a clear().
        if (!m_shown || (m_dirty && text == m_text))
            return;
        m_text = text;
        QString line = text;
        winsize size{};
        // On an 80-column terminal, a 95-character line is cut to 79, so the last column stays
        // empty and the cursor never wraps. If the ioctl fails or the width is 0 or 1, the line is
        // left whole.
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
            line.truncate(size.ws_col - 1);
        // "\r" returns to column 0 and "\x1b[K" erases what remains of a longer earlier line.
        std::fprintf(stderr, "\r%s\x1b[K", line.toUtf8().constData());
        std::fflush(stderr);
        m_dirty = true;
    }
    // Before anything else is written to the terminal, and at the end.
    void clear()
    {
        if (!m_dirty)
            return;
        // Leaves the cursor at column 0 on an empty line, so the next message starts cleanly.
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        m_dirty = false;
    }

private:
    bool m_shown;
    bool m_dirty = false;
    QString m_text; // on the terminal now, while m_dirty
};

// Copied whole into each Player. `trim` supplies the start frame and the optional number of
// seconds.
struct PlaySettings {
    Trim trim;
    Output output;
};

// What the keys asked for while the current file plays.
struct KeyRequest {
    Ended ended = Ended::Played;
    // While `given` is false, no key ended the file, and play() keeps the outcome it found itself.
    bool given = false;
};

class Player {
public:
    // Only a pointer to the line is kept. In runPlay() the line is declared before the player, so
    // it outlives it.
    Player(const PlaySettings &settings, PositionLine *line) : m_settings(settings), m_line(line)
    {
        // Full level: the samples as they were decoded, as other command-line players play them.
        m_engine.SetVolume(100, 100);
    }

    // Called by the keys' handler on the event loop.
    void key(char key)
    {
        // Any other key is ignored.
        if (key == 'q' || key == 'Q')
            endWith(Ended::Quit);
        else if (key == 'n' || key == 'N' || key == '\n' || key == '\r')
            endWith(Ended::Next);
    }

    // Plays `path`, named `name` on the command line (they differ for "-").
    Ended play(const QString &name, const QString &path)
    {
        // Problems found before opening the file are reported under the name from the command
        // line.
        if (const QString problem = inputProblem(path); !problem.isEmpty()) {
            say(QStringLiteral("Cannot play %1: %2.").arg(quoted(name), problem));
            return Ended::Failed;
        }
        if (m_engine.OpenFile(path, QString()) != 0) {
            // Standard input is named as such, not as its copy in the scratch folder.
            QString failure = m_engine.openFailure();
            // The name and path differ only for "-", whose path is a copy in the scratch folder.
            if (name != path)
                failure.replace(quoted(path), QStringLiteral("standard input"));
            say(failure);
            return Ended::Failed;
        }
        const qint32 frames = m_engine.FrameCount();
        const qint32 from = m_settings.trim.from;
        // --from equal to the frame count is accepted; only a value past it is refused. With 5000
        // frames, --from 5001 fails.
        if (from > frames) {
            say(QStringLiteral("Cannot play %1 from frame %2: --from %2 lies past its end (%3 frames).")
                    .arg(quoted(name))
                    .arg(from)
                    .arg(frames));
            return Ended::Failed;
        }
        const int rate = m_engine.sampleRate();
        const int samplesPerFrame = m_engine.samplesPerFrame();
        const QString total = clockText(m_engine.sampleCount(), rate);
        const QString title = tagLine(path);
        if (m_settings.output.verbose)
            say(QStringLiteral("%1: %2 Hz, %3 channel(s), %4 kbit/s on average, %5 frames")
                    .arg(name)
                    .arg(rate)
                    .arg(m_engine.channels())
                    .arg(m_engine.Bitrate())
                    .arg(frames));

        // This loop runs until one of these happens: the last frame, a key, a signal, an engine
        // error or the --seconds timer. m_loop points at it only while it can run, so endWith()
        // can stop it.
        QEventLoop loop;
        m_loop = &loop;
        // Cleared so that a key pressed during the previous file does not end this one.
        m_request = {};
        Ended ended = Ended::Played;
        // Starts at `from`, so the summary reports an end frame even if no position ever arrives.
        qint32 lastFrame = from;
        QString failure;
        const auto showAt = [&](qint32 frame) {
            // Capped at the sample count so the shown time never passes the total. For example,
            // frame 100 at 1152 samples per frame is sample 115200, which at 44100 Hz shows
            // "00:02".
            const qint64 sample = std::min(qint64(frame) * samplesPerFrame, m_engine.sampleCount());
            m_line->show(QStringLiteral("%1 / %2  %3").arg(clockText(sample, rate), total, title));
        };
        // Every connection here uses `loop` as its context, so it disappears with `loop` at the
        // end of play(). The next file makes new connections.
        QObject::connect(&m_engine, &PlayerEngine::PositionChanged, &loop, [&](qint32 frame) {
            lastFrame = frame;
            showAt(frame);
            // Reaching the last frame ends the file as Played.
            if (frame == frames)
                loop.quit();
        });
        QObject::connect(&m_engine, &PlayerEngine::ErrorOccurred, &loop, [&](const QString &message) {
            failure = message;
            loop.quit();
        });
        // The signal only stops the loop; Interrupt::caught() is checked after it returns.
        Interrupt::onSignal(&loop, [&] { loop.quit(); });
        QElapsedTimer clock;
        clock.start();
        // A ComponentError from Seek or Play counts as no sound device, and runPlay() then stops
        // every remaining file. m_loop is cleared first because `loop` is about to go out of
        // scope.
        try {
            m_engine.Seek(from);
            m_engine.Play();
        } catch (const ComponentError &error) {
            m_loop = nullptr;
            say(error.message());
            return Ended::NoDevice;
        }
        // Draws the start position at once instead of waiting for the first PositionChanged.
        showAt(from);
        if (m_settings.trim.seconds)
            QTimer::singleShot(int(*m_settings.trim.seconds * 1000.0), &loop, [&] { loop.quit(); });
        loop.exec();
        m_loop = nullptr;
        // The engine stops and the line is cleared before any message is written.
        m_engine.Stop();
        m_line->clear();
        // The checks run in a fixed order: a signal first, then an engine error, then a key, and
        // otherwise the file counts as Played.
        if (Interrupt::caught())
            return Ended::Interrupted;
        if (!failure.isEmpty()) {
            say(failure);
            return Ended::Failed;
        }
        if (m_request.given)
            ended = m_request.ended;
        // elapsedSeconds is wall time measured from just before Seek. If the summary cannot be
        // written, the file counts as Failed, so the exit status becomes 1.
        const bool written = printSummary({{"command", "play"},
                                           {"status", "done"},
                                           {"file", name},
                                           {"startFrame", from},
                                           {"endFrame", lastFrame},
                                           {"frames", frames},
                                           {"elapsedSeconds", secondsSince(clock.nsecsElapsed())}},
                                          m_settings.output);
        return written ? ended : Ended::Failed;
    }

private:
    void endWith(Ended ended)
    {
        // Keys pressed between files, while no loop runs, are dropped.
        if (!m_loop)
            return;
        m_request = {ended, true};
        m_loop->quit();
    }

    void say(const QString &text)
    {
        // The position line is cleared first so the message starts on its own line.
        m_line->clear();
        message(text);
    }

    // "Artist - Title" as the player's marquee has them (a file without a
    // title gives its name).
    static QString tagLine(const QString &path)
    {
        TagLibTagReader tags;
        tags.setTagFileName(path);
        tags.ReadTag();
        const QString artist = tags.TagTextA().simplified();
        const QString title = tags.TagTextB().simplified();
        // Without an artist, only the title is shown; if both are empty, the result is empty.
        return artist.isEmpty() ? title : artist + QStringLiteral(" - ") + title;
    }

    PlaySettings m_settings;
    PositionLine *m_line;
    Mpg123Engine m_engine;
    // Non-null only while play() runs its loop.
    QEventLoop *m_loop = nullptr;
    KeyRequest m_request;
};

// Standard input copied into the scratch folder; an empty path after a message.
QString readStandardInput(Scratch *scratch)
{
    // The checks run in order: stdin closed, stdin a terminal, no scratch path, copy failed. Any
    // of them leaves a reason; success leaves it empty.
    QString reason;
    QString path;
    if (standardStreamClosed(STDIN_FILENO))
        reason = QStringLiteral("it is closed");
    else if (::isatty(STDIN_FILENO) == 1)
        reason = QStringLiteral("it is a terminal; redirect a file or a pipe into it");
    else if (path = scratch->path(QStringLiteral("-"), &reason); !path.isEmpty())
        if (!Scratch::copyStdin(path, &reason) && reason.isEmpty())
            reason = QStringLiteral("it could not be read");
    // After a signal, nothing is printed; runPlay() sees caught() at the top of its next pass and
    // stops.
    if (Interrupt::caught())
        return {};
    if (!reason.isEmpty()) {
        message(QStringLiteral("Cannot play standard input: %1.").arg(reason));
        return {};
    }
    return path;
}

} // namespace

int runPlay(const QStringList &words, Output output)
{
    Arguments arguments;
    QList<OptionSpec> specs = commonOptions();
    // --from and --seconds are added to the options every command shares.
    specs += {{"from", 0, true}, {"seconds", 0, true}};
    if (const QString problem = parseArguments(words, specs, &arguments); !problem.isEmpty())
        return usageError(problem, kPlayUsage);
    if (const std::optional<int> status = commonActions(arguments, kPlayUsage, &output))
        return *status;
    if (arguments.positional.isEmpty())
        return usageError(QStringLiteral("no file given"), kPlayUsage);
    // Standard input can be consumed only once, so a second "-" is refused before anything plays.
    if (arguments.positional.count(QStringLiteral("-")) > 1)
        return usageError(QStringLiteral("standard input (\"-\") can be read only once"), kPlayUsage);
    PlaySettings settings;
    settings.output = output;
    if (const QString problem = parseTrim(arguments, &settings.trim); !problem.isEmpty())
        return usageError(problem, kPlayUsage);

    Scratch scratch;
    // The line is shown only when --quiet is not set and stderr is a terminal.
    PositionLine line(!output.quiet && ::isatty(STDERR_FILENO) == 1);
    Player player(settings, &line);
    // Destroyed in reverse order of declaration: `keys` goes first (restoring the terminal), then
    // this context, then the player and the line.
    QObject keysContext;
    // Standard input given as "-" is the music, not the keyboard.
    std::unique_ptr<TerminalKeys> keys;
    // When "-" is among the files, `keys` stays null and no key is read.
    if (!arguments.positional.contains(QStringLiteral("-")))
        keys = std::make_unique<TerminalKeys>(&keysContext, [&player](char key) { player.key(key); });

    bool allPlayed = true;
    for (const QString &name : arguments.positional) {
        if (Interrupt::caught())
            break;
        QString path = name;
        if (name == QLatin1String("-")) {
            // An empty path means a message was already printed (or a signal came). The file
            // counts as not played, and the loop moves on.
            path = readStandardInput(&scratch);
            if (path.isEmpty()) {
                allPlayed = false;
                continue;
            }
        }
        const Ended ended = player.play(name, path);
        if (ended == Ended::Failed)
            allPlayed = false;
        // Returns at once, because no later file could play; say() has already cleared the line.
        if (ended == Ended::NoDevice)
            return Failed;
        if (ended == Ended::Quit || ended == Ended::Interrupted)
            break;
    }
    line.clear();
    // A signal's exit status takes precedence over the played/failed result.
    if (Interrupt::caught())
        return Interrupt::exitStatus();
    return allPlayed ? Success : Failed;
}
