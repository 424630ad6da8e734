#include "common.h"

#include "fileio/filetext.h"
#include "fileio/inputfile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

bool closedAtStart[3] = {false, false, false};

QSet<QString> &undecodableNames()
{
    static QSet<QString> names;
    return names;
}

const OptionSpec *findLong(const QList<OptionSpec> &specs, const QString &name)
{
    for (const OptionSpec &spec : specs) {
        if (name == QLatin1String(spec.name))
            return &spec;
    }
    return nullptr;
}

const OptionSpec *findLetter(const QList<OptionSpec> &specs, QChar letter)
{
    for (const OptionSpec &spec : specs) {
        if (spec.letter && letter == QLatin1Char(spec.letter))
            return &spec;
    }
    return nullptr;
}

int editDistance(const QString &a, const QString &b)
{
    QList<int> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

QString unknownOption(const QString &word, const QList<OptionSpec> &specs)
{
    QStringList names;
    for (const OptionSpec &spec : specs)
        names << QLatin1String(spec.name);
    const QString nearest = closestWord(word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1), names);
    if (nearest.isEmpty())
        return QStringLiteral("unknown option \"%1\"").arg(word);
    return QStringLiteral("unknown option \"%1\"; did you mean --%2?").arg(word, nearest);
}

// Put after the words given: no word of a command line holds U+0000 (they come
// as C strings), so an option at the end that takes a value takes this one,
// which shows its value missing; otherwise it stays the last positional word.
QString endOfWords()
{
    return QString(QChar(u'\0'));
}

// "-bitrate", "-jobs=4": one dash before a long name.
bool isSingleDashLongName(const QString &word, const QList<OptionSpec> &specs)
{
    return word.size() > 2 && word.startsWith(QLatin1Char('-')) && word.at(1) != QLatin1Char('-')
        && findLong(specs, word.mid(1).section(QLatin1Char('='), 0, 0));
}

// What is wrong with `word`, which QCommandLineParser could not read as
// options, finding `unknown` in it: an unknown name or letter, or a value given
// to an option that takes none ("--quiet=1", "-q=1").
QString wrongOption(const QString &word, const QStringList &unknown, const QList<OptionSpec> &specs)
{
    if (word.startsWith(QLatin1String("--"))) {
        const QString name = word.mid(2).section(QLatin1Char('='), 0, 0);
        return findLong(specs, name) ? QStringLiteral("--%1 takes no value").arg(name)
                                     : unknownOption(QStringLiteral("--") + name, specs);
    }
    if (!unknown.isEmpty()) {
        const QString letter = QLatin1Char('-') + unknown.first();
        return word.size() > 2 ? QStringLiteral("unknown option \"%1\" in \"%2\"").arg(letter, word)
                               : unknownOption(letter, specs);
    }
    const qsizetype equals = word.indexOf(QLatin1Char('='));
    const OptionSpec *spec = equals > 1 ? findLetter(specs, word.at(equals - 1)) : nullptr;
    if (!spec)
        return QStringLiteral("unknown option \"%1\"").arg(word);
    return QStringLiteral("-%1 (--%2) takes no value").arg(word.at(equals - 1)).arg(QLatin1String(spec->name));
}

// The smallest count of words, from 1 to `whole`, for which `holds` is true,
// given that it is for `whole`, not for none, and once true stays true for more.
qsizetype shortestPrefix(qsizetype whole, const std::function<bool(qsizetype)> &holds)
{
    qsizetype fails = 0;
    while (whole - fails > 1) {
        const qsizetype middle = fails + (whole - fails) / 2;
        (holds(middle) ? whole : fails) = middle;
    }
    return whole;
}

// The options of `specs` for QCommandLineParser, which reads "-qn" as "-q -n"
// and, for the options before a command, stops at the command's word.
void addOptions(QCommandLineParser *parser, const QList<OptionSpec> &specs, StopAt stop)
{
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser->setOptionsAfterPositionalArgumentsMode(stop == StopAt::FirstPositional
                                                       ? QCommandLineParser::ParseAsPositionalArguments
                                                       : QCommandLineParser::ParseAsOptions);
    for (const OptionSpec &spec : specs) {
        QStringList names{QLatin1String(spec.name)};
        if (spec.letter)
            names << QString(QLatin1Char(spec.letter));
        QCommandLineOption option(names);
        if (spec.takesValue)
            option.setValueName(QStringLiteral("value"));
        parser->addOption(option);
    }
}

// The positional words the parser found, without the end mark.
QStringList positionalWords(const QCommandLineParser &parser, const QString &end)
{
    QStringList found = parser.positionalArguments();
    if (!found.isEmpty() && found.last() == end)
        found.removeLast();
    return found;
}

// "-bitrate" for "--bitrate" is a common slip, which QCommandLineParser reads
// as "-b itrate": the first such word it read as options, not as a value or a
// positional word, or the count of words when there is none.
qsizetype firstSlip(const QStringList &words, const QCommandLineParser &parser, const QList<OptionSpec> &specs)
{
    QStringList taken = parser.positionalArguments();
    for (const OptionSpec &spec : specs) {
        if (spec.takesValue)
            taken << parser.values(QLatin1String(spec.name));
    }
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (isSingleDashLongName(words.at(i), specs) && !taken.removeOne(words.at(i)))
            return i;
    }
    return words.size();
}

} // namespace

QList<OptionSpec> commonOptions()
{
    return {{"help", 'h', false}, {"quiet", 'q', false}, {"verbose", 'v', false}, {"version", 0, false}};
}

bool Arguments::has(const QString &name) const
{
    for (const auto &option : options) {
        if (option.first == name)
            return true;
    }
    return false;
}

QString Arguments::value(const QString &name) const
{
    QString found;
    for (const auto &option : options) {
        if (option.first == name)
            found = option.second;
    }
    return found;
}

QString closestWord(const QString &word, const QStringList &candidates)
{
    if (word.isEmpty())
        return {};
    QString best;
    int bestDistance = word.size() < 4 ? 1 : 2;
    for (const QString &candidate : candidates) {
        if (word.size() >= 2 && candidate.startsWith(word, Qt::CaseInsensitive))
            return candidate;
        const int distance = editDistance(word.toLower(), candidate);
        if (distance <= bestDistance && (best.isEmpty() || distance < editDistance(word.toLower(), best))) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

QString parseArguments(const QStringList &words, const QList<OptionSpec> &specs, Arguments *parsed, StopAt stop)
{
    QCommandLineParser parser;
    addOptions(&parser, specs, stop);
    const QString end = endOfWords();
    // Reads the first `count` words, then the end mark.
    const auto read = [&](qsizetype count) {
        return parser.parse(QStringList{QString()} + words.first(count) + QStringList{end});
    };

    const bool clean = read(words.size());
    // Qt goes on after a lone "-" where a command's word ends the options: the
    // options are the words before it, and it and all after it are positional.
    if (stop == StopAt::FirstPositional && parser.positionalArguments().value(0) == QLatin1String("-")) {
        const qsizetype first = shortestPrefix(words.size(),
                                               [&](qsizetype count) {
                                                   read(count);
                                                   return positionalWords(parser, end).size() > 0;
                                               })
            - 1;
        const QString problem = parseArguments(words.first(first), specs, parsed);
        parsed->positional << words.mid(first);
        return problem;
    }
    const qsizetype slip = firstSlip(words, parser, specs);
    // Qt reads on past a wrong word, and tells what was wrong but not where:
    // the first wrong word is the last of the shortest beginning that fails.
    if (!clean && (slip == words.size() || !read(slip))) {
        const qsizetype failing = shortestPrefix(slip, [&](qsizetype count) { return !read(count); });
        read(failing);
        return wrongOption(words.at(failing - 1), parser.unknownOptionNames(), specs);
    }
    if (slip < words.size())
        return QStringLiteral("unknown option \"%1\"; did you mean -%1?").arg(words.at(slip));

    // Qt keeps each option's values apart: the pairs are rebuilt in the order given.
    QHash<QString, qsizetype> used;
    for (const QString &given : parser.optionNames()) {
        const OptionSpec *byName = findLong(specs, given);
        const OptionSpec *spec = byName ? byName : findLetter(specs, given.at(0));
        const QString name = QLatin1String(spec->name);
        QString value;
        if (spec->takesValue)
            value = parser.values(name).value(used[name]++);
        if (value == end) {
            return byName ? QStringLiteral("--%1 needs a value").arg(name)
                          : QStringLiteral("-%1 (--%2) needs a value").arg(given, name);
        }
        parsed->options.append({name, value});
    }
    parsed->positional << positionalWords(parser, end);
    return {};
}

std::optional<int> commonActions(const Arguments &arguments, const char *usage, Output *output)
{
    if (arguments.has(QStringLiteral("help"))) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? Success : Failed;
    }
    if (arguments.has(QStringLiteral("version")))
        return printVersion();
    output->quiet = output->quiet || arguments.has(QStringLiteral("quiet"));
    output->verbose = output->verbose || arguments.has(QStringLiteral("verbose"));
    return std::nullopt;
}

std::optional<int> parseInt(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

QString parseTrim(const Arguments &arguments, Trim *trim)
{
    if (arguments.has(QStringLiteral("from"))) {
        const std::optional<int> frame = parseInt(arguments.value(QStringLiteral("from")), 0, 0x7fffffff);
        if (!frame)
            return QStringLiteral("--from takes a frame number (0 or more), not \"%1\"")
                .arg(arguments.value(QStringLiteral("from")));
        trim->from = *frame;
        trim->given = true;
    }
    if (arguments.has(QStringLiteral("seconds"))) {
        bool ok = false;
        const double seconds = arguments.value(QStringLiteral("seconds")).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 24 * 3600)
            return QStringLiteral("--seconds takes a number of seconds from 0 to 86400, not \"%1\"")
                .arg(arguments.value(QStringLiteral("seconds")));
        trim->seconds = seconds;
        trim->given = true;
    }
    return {};
}

void guardStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is taken: this one, as the ones below are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        closedAtStart[fd] = true;
    }
}

bool standardStreamClosed(int fd)
{
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO && closedAtStart[fd];
}

void message(const QString &text)
{
    std::fprintf(stderr, "mp3vantor32-cli: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

int usageError(const QString &problem, const char *usage)
{
    // "Usage: mp3vantor32-cli decode [OPTIONS] ..." names the command to ask.
    QString command = QString::fromUtf8(usage).section(QLatin1Char('\n'), 0, 0);
    command = command.mid(command.indexOf(QLatin1Char(' ')) + 1);
    const qsizetype end = command.indexOf(QLatin1String(" ["));
    if (end >= 0)
        command.truncate(end);
    message(problem);
    std::fprintf(stderr, "Try \"%s --help\".\n", command.toUtf8().constData());
    std::fflush(stderr);
    return WrongUsage;
}

bool printSummary(QJsonObject summary, const Output &output)
{
    if (output.quiet)
        return true;
    // The version first, then the keys in alphabetical order.
    summary.remove(QStringLiteral("version"));
    QByteArray line = QJsonDocument(summary).toJson(QJsonDocument::Compact);
    line.insert(1, summary.isEmpty() ? "\"version\":1" : "\"version\":1,");
    line.append('\n');
    FILE *stream = output.summaryOnStderr ? stderr : stdout;
    if (stream == stdout && standardStreamClosed(STDOUT_FILENO)) {
        // Said once; every summary is lost alike, and the exit status says so.
        static bool said = false;
        if (!said)
            message(QStringLiteral("Cannot write the summary to standard output: it is closed."));
        said = true;
        return false;
    }
    if (std::fwrite(line.constData(), 1, size_t(line.size()), stream) != size_t(line.size()) || std::fflush(stream) != 0
        || std::ferror(stream)) {
        const int error = errno;
        if (stream == stdout)
            message(
                QStringLiteral("Cannot write the summary to standard output: %1.").arg(FileText::systemReason(error)));
        return false;
    }
    return true;
}

void noteUndecodableName(const QString &name)
{
    undecodableNames().insert(name);
}

bool isUndecodable(const QString &name)
{
    return undecodableNames().contains(name);
}

QString inputProblem(const QString &path)
{
    if (undecodableNames().contains(path))
        return QStringLiteral("its name is not valid UTF-8, so it cannot be opened by name (rename it)");
    return InputFile::problem(path);
}

QString quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

double secondsSince(qint64 nanoseconds)
{
    return std::round(double(nanoseconds) / 1e6) / 1000.0;
}

} // namespace cli
