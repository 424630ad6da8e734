#pragma once

// What every command of mp3vantor32-cli shares: the words on the command line,
// the messages on stderr, the JSON summary lines and the checks of input paths.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

enum Exit { Success = 0, Failed = 1, WrongUsage = 2 };

// How a command reports: -q (no progress, no summary) and -v (stream details).
struct Output {
    bool quiet = false;
    bool verbose = false;
    bool summaryOnStderr = false; // while audio goes to stdout
};

// An option: its long name (without dashes), its one-letter form (0 for none),
// and whether a value follows it ("--rate 32000" or "--rate=32000").
struct OptionSpec {
    const char *name;
    char letter;
    bool takesValue;
};

// The options every command takes: --help, --quiet, --verbose, --version.
QList<OptionSpec> commonOptions();

struct Arguments {
    QStringList positional;
    QList<QPair<QString, QString>> options; // long name and value, in the order given

    bool has(const QString &name) const;
    QString value(const QString &name) const; // the last one given
};

// Where parsing ends: at the end of the words, or (for the options before a
// command) at the first positional word, which with all after it is left
// unparsed in `positional`.
enum class StopAt { End, FirstPositional };

// Parses the words after a command's name, with QCommandLineParser. A lone "-"
// is a positional word (standard input or output); "--" ends the options.
// Values follow as "--rate 32000", "--rate=32000", "-j 4", "-j4" or "-j=4";
// single letters combine as getopt's do ("-qn", "-qV2": a letter that takes a
// value takes the rest). Answers what is wrong with the first wrong word,
// naming the option that fixes it where one does, or an empty string.
QString parseArguments(const QStringList &words, const QList<OptionSpec> &specs, Arguments *parsed,
                       StopAt stop = StopAt::End);

// The word of `candidates` nearest to `word` (a slip of one or two letters, or
// a beginning of it), or an empty string when none is near.
QString closestWord(const QString &word, const QStringList &candidates);

// Prints the program's and its libraries' versions; answers the exit status.
int printVersion();

// Applies -q and -v, then --help and --version: answers the exit status when
// the command is done (help or versions shown), or nothing to go on.
std::optional<int> commonActions(const Arguments &arguments, const char *usage, Output *output);

// Parses a whole number in [low, high]; nothing when the text is not one.
std::optional<int> parseInt(const QString &text, int low, int high);

// --from FRAME and --seconds S, as play and decode take them: the frame as the
// player's position display counts it (frame n starts at sample n times the
// samples of a frame, 0 the first), and a length in seconds. Answers what is
// wrong, or an empty string.
struct Trim {
    qint32 from = 0;
    std::optional<double> seconds;
    bool given = false; // either option was
};
QString parseTrim(const Arguments &arguments, Trim *trim);

// Standard input, output and error that were closed when the program started
// are opened onto /dev/null, first thing in main(): a file or pipe opened later
// would otherwise take their numbers and be read or written as them. Each
// stream's state at start stays known.
void guardStandardStreams();
// Whether the descriptor 0, 1 or 2 was closed at start.
bool standardStreamClosed(int fd);

// "mp3vantor32-cli: TEXT" on stderr.
void message(const QString &text);
// A one-line message, then where to read more ("Try "mp3vantor32-cli decode
// --help"."), the command taken from the first line of `usage`; answers
// WrongUsage.
int usageError(const QString &problem, const char *usage);
// Prints the summary as one JSON line with "version": 1 first; false (after a
// message on stderr) when the line cannot be written.
bool printSummary(QJsonObject summary, const Output &output);

// Names given on the command line that are not valid UTF-8: they cannot be
// opened by name, and are reported so instead of as missing.
void noteUndecodableName(const QString &name);
// Whether `name` was given in bytes that are not UTF-8 (as noted above).
bool isUndecodable(const QString &name);
// Why the input file `path` cannot be used, as a clause ("the file does not exist"),
// or an empty string when the component may try it.
QString inputProblem(const QString &path);
QString quoted(const QString &path);

double secondsSince(qint64 nanoseconds);

} // namespace cli
