// mp3vantor32-cli: the player's audio components without windows, for scripts.
// See kUsage, or cli/README.md.
#include "commands.h"
#include "interrupt.h"

#include "app/apptitle.h"
#include "engine/sdlaudiooutput.h"
#include "engine/soundidentity.h"

#include <QCoreApplication>

#include <cstdio>
#include <lame/lame.h>
#include <sndfile.h>
#include <taglib/taglib.h>

using namespace cli;

namespace {

const char kUsage[] =
    "Usage: mp3vantor32-cli [-q|-v] COMMAND [OPTIONS] ARGUMENTS\n"
    "The MP3 Vantor32 player's own audio components, without windows.\n"
    "\n"
    "Commands:\n"
    "  info FILE.mp3...                  exact length, format and tag texts\n"
    "  decode IN.mp3 OUT.wav             MP3 into 16-bit WAV (--mono, --rate)\n"
    "  decode --output-dir DIR IN.mp3... several at once (--jobs, --no-clobber)\n"
    "  encode IN.wav OUT.mp3             WAV into MP3 (--bitrate, --vbr, --quality,\n"
    "                                    --mono, --rate, --title and other tags)\n"
    "  encode --output-dir DIR IN.wav... several at once (--jobs, --no-clobber)\n"
    "  play FILE.mp3                     on the sound device (--from, --seconds)\n"
    "IN and OUT may be - for standard input and output.\n"
    "\"mp3vantor32-cli COMMAND --help\" describes each command.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet    no progress bar, no summary\n"
    "  -v, --verbose  stream details on stderr\n"
    "  -h, --help     this text\n"
    "  -V, --version  the versions of the program and its libraries\n"
    "\n"
    "Output: one JSON line per file on stdout (on stderr when audio goes to\n"
    "stdout), starting with \"version\": 1; the JSON Schema of the lines is\n"
    "cli/summary.schema.json in the sources.\n"
    "Exit status: 0 success; 1 a file could not be read, converted or written\n"
    "(one line on stderr for each); 2 wrong usage. SIGINT, SIGTERM and SIGHUP\n"
    "stop it with no partial output left, and it then ends by that signal (a\n"
    "shell shows 130, 143, 129).\n";

int printVersion()
{
    // SDL is loaded only for this and for playing: decoding never needs it.
    const QString sdl = SdlAudioOutput::libraryVersion();
    std::printf("mp3vantor32-cli %s\n"
                "libmpg123 %s\n"
                "LAME %s\n"
                "%s\n"
                "TagLib %d.%d.%d\n"
                "SDL %s\n",
                VANTOR_VERSION, VANTOR_MPG123_VERSION, get_lame_version(), sf_version_string(),
                TAGLIB_MAJOR_VERSION, TAGLIB_MINOR_VERSION, TAGLIB_PATCH_VERSION,
                sdl.isEmpty() ? "(not available)" : qPrintable(sdl));
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? Success : Failed;
}

// The words as given: Qt's own list turns bytes that are not UTF-8 into
// replacement characters, so such names are noted to be reported truthfully.
QStringList words(int argc, char *argv[])
{
    QStringList list;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        const QString word = QString::fromUtf8(bytes);
        if (word.toUtf8() != bytes)
            noteUndecodableName(word);
        list << word;
    }
    return list;
}

} // namespace

static int runCommand(int argc, char *argv[]);

int main(int argc, char *argv[])
{
    // Before anything opens a file or a pipe, which would take a closed one's number.
    guardStandardStreams();
    Interrupt::install();
    const int status = runCommand(argc, argv);
    Interrupt::endBySignalIfCaught();
    return status;
}

static int runCommand(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SoundIdentity::set(QStringLiteral("MP3 Vantor32 (command line)"), QString::fromLatin1(kApplicationId));
    QStringList args = words(argc, argv);
    Output output;
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("-h") || option == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? Success : Failed;
        }
        if (option == QLatin1String("-V") || option == QLatin1String("--version"))
            return printVersion();
        if (option == QLatin1String("-q") || option == QLatin1String("--quiet"))
            output.quiet = true;
        else if (option == QLatin1String("-v") || option == QLatin1String("--verbose"))
            output.verbose = true;
        else
            return usageError(QStringLiteral("unknown option \"%1\"").arg(option), kUsage);
    }
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"), kUsage);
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
    return usageError(QStringLiteral("unknown command \"%1\"").arg(command), kUsage);
}
