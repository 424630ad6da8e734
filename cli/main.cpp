// mp3vantor32-cli: the player's audio components without windows, for scripts.
// See kUsage, or cli/README.md.
#include "commands.h"
#include "interrupt.h"

#include "core/apptitle.h"
#include "core/soundidentity.h"

#include <QCoreApplication>

#include <cstdio>

using namespace cli;

namespace {

// The text printed for --help, "help" without a topic, and after every usage problem found before
// a command runs.
const char kUsage[] =
    "Usage: mp3vantor32-cli [-q|-v] COMMAND [OPTIONS] ARGUMENTS\n"
    "The MP3 Vantor32 player's own audio components, without windows.\n"
    "\n"
    "Commands:\n"
    "  info FILE.mp3...                  exact length, format and tag texts\n"
    "  decode IN.mp3 OUT.wav             MP3 into 16-bit WAV (--mono, --rate, --from,\n"
    "                                    --seconds)\n"
    "  decode --output-dir DIR IN.mp3... several at once (--jobs, --no-clobber)\n"
    "  encode IN.wav OUT.mp3             WAV into MP3 (--bitrate, --vbr, --quality,\n"
    "                                    --mono, --rate, --title and other tags,\n"
    "                                    --replaygain)\n"
    "  encode --output-dir DIR IN.wav... several at once (--jobs, --no-clobber)\n"
    "  play FILE.mp3...                  on the sound device, one after another\n"
    "                                    (--from, --seconds; q stops, n skips)\n"
    "IN, OUT and info's and play's FILE may be - for standard input and output.\n"
    "\"mp3vantor32-cli COMMAND --help\" describes each command.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet    no progress bar, no summary\n"
    "  -v, --verbose  stream details on stderr\n"
    "  -h, --help     this text\n"
    "  -V, --version  the versions of the program and its libraries\n"
    "Options may also follow the command (\"decode --version\"); single letters\n"
    "combine (\"-qn\"); \"--\" ends the options, for names that begin with \"-\".\n"
    "\n"
    "Output: one JSON line per file on stdout (on stderr when audio goes to\n"
    "stdout), starting with \"version\": 1; the JSON Schema of the lines is\n"
    "cli/summary.schema.json in the sources.\n"
    "Exit status: 0 success; 1 a file could not be read, converted or written\n"
    "(one line on stderr for each); 2 wrong usage. SIGINT, SIGTERM and SIGHUP\n"
    "stop it with no partial output left, and it then ends by that signal (a\n"
    "shell shows 130, 143, 129).\n";

// The words as given: Qt's own list turns bytes that are not UTF-8 into
// replacement characters, so such names are noted to be reported truthfully.
QStringList words(int argc, char *argv[])
{
    QStringList list;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        // A byte sequence that is not UTF-8 does not survive the round trip: a lone Latin-1 byte
        // 0xE9 becomes U+FFFD, which encodes as three bytes, so the comparison differs and the
        // name is noted.
        const QString word = QString::fromUtf8(bytes);
        if (word.toUtf8() != bytes)
            noteUndecodableName(word);
        list << word;
    }
    return list;
}

} // namespace

// Declared ahead so main can come first.
static int runCommand(int argc, char *argv[]);

int main(int argc, char *argv[])
{
    // Before anything opens a file or a pipe, which would take a closed one's number.
    guardStandardStreams();
    // Installed before any command runs, so a signal during the work is caught rather than killing
    // the program at once.
    Interrupt::install();
    const int status = runCommand(argc, argv);
    // Runs after runCommand has returned and its QCoreApplication has been destroyed, so the
    // program ends by the caught signal only after the command has cleaned up.
    Interrupt::endBySignalIfCaught();
    return status;
}

static int runCommand(int argc, char *argv[])
{
    // Created first, since Interrupt::onSignal and the commands need a QCoreApplication.
    QCoreApplication app(argc, argv);
    SoundIdentity::set(QStringLiteral("MP3 Vantor32 (command line)"), QString::fromLatin1(kApplicationId));
    // The words are taken from argv rather than from Qt's list, so undecodable names get noted.
    QStringList args = words(argc, argv);
    Output output;
    // The options before the command; the command's own follow it.
    Arguments global;
    const QList<OptionSpec> specs{
        {"help", 'h', false}, {"quiet", 'q', false}, {"verbose", 'v', false}, {"version", 'V', false}};
    // Parsing stops at the first positional word, the command; that word and everything after it,
    // the command's own options included, stay in global.positional.
    if (const QString problem = parseArguments(args, specs, &global, StopAt::FirstPositional); !problem.isEmpty())
        return usageError(problem, kUsage);
    if (global.has(QStringLiteral("help"))) {
        std::fputs(kUsage, stdout);
        // The status reports whether the text really got out, so a failed flush or a write error
        // on stdout gives Failed.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? Success : Failed;
    }
    if (global.has(QStringLiteral("version")))
        return printVersion();
    output.quiet = global.has(QStringLiteral("quiet"));
    output.verbose = global.has(QStringLiteral("verbose"));
    args = global.positional;
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given (info, decode, encode or play)"), kUsage);
    const QString command = args.takeFirst();
    if (command == QLatin1String("info"))
        return runInfo(args, output);
    if (command == QLatin1String("decode"))
        return runDecode(args, output);
    if (command == QLatin1String("encode"))
        return runEncode(args, output);
    if (command == QLatin1String("play"))
        return runPlay(args, output);
    if (command == QLatin1String("help")) {
        // "help encode" prints kEncodeUsage, "help" alone prints kUsage, and an unknown topic is a
        // usage error.
        const QString topic = args.value(0);
        const char *usage = topic == QLatin1String("info") ? kInfoUsage
            : topic == QLatin1String("decode")             ? kDecodeUsage
            : topic == QLatin1String("encode")             ? kEncodeUsage
            : topic == QLatin1String("play")               ? kPlayUsage
                                                           : nullptr;
        if (!topic.isEmpty() && !usage)
            return usageError(QStringLiteral("no command \"%1\" to describe").arg(topic), kUsage);
        if (!usage)
            usage = kUsage;
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? Success : Failed;
    }
    // An empty answer from closestWord means no known command is near enough, and the message then
    // lists the commands instead of a suggestion.
    const QString nearest = closestWord(command,
                                        {QStringLiteral("info"), QStringLiteral("decode"), QStringLiteral("encode"),
                                         QStringLiteral("play"), QStringLiteral("help")});
    return usageError(nearest.isEmpty()
                          ? QStringLiteral("unknown command \"%1\" (info, decode, encode or play)").arg(command)
                          : QStringLiteral("unknown command \"%1\"; did you mean %2?").arg(command, nearest),
                      kUsage);
}
