#include "common.h"

#include <QFile>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
    bool optionsEnded = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        if (optionsEnded || word == QLatin1String("-") || !word.startsWith(QLatin1Char('-'))) {
            if (stop == StopAt::FirstPositional) {
                parsed->positional << words.mid(i);
                return {};
            }
            parsed->positional << word;
            continue;
        }
        if (word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (word.startsWith(QLatin1String("--"))) {
            const qsizetype equals = word.indexOf(QLatin1Char('='));
            const QString name = word.mid(2, equals < 0 ? -1 : equals - 2);
            const OptionSpec *spec = findLong(specs, name);
            if (!spec)
                return unknownOption(QStringLiteral("--") + name, specs);
            if (!spec->takesValue) {
                if (equals >= 0)
                    return QStringLiteral("--%1 takes no value").arg(name);
                parsed->options.append({name, QString()});
                continue;
            }
            if (equals >= 0) {
                parsed->options.append({name, word.mid(equals + 1)});
                continue;
            }
            if (i + 1 >= words.size())
                return QStringLiteral("--%1 needs a value").arg(name);
            parsed->options.append({name, words.at(++i)});
            continue;
        }
        // "-bitrate" for "--bitrate" is a common slip: say so rather than read "-b itrate".
        if (word.size() > 2 && findLong(specs, word.mid(1).section(QLatin1Char('='), 0, 0)))
            return QStringLiteral("unknown option \"%1\"; did you mean -%1?").arg(word);
        // One letter or several: "-q", "-qn", "-j4", "-qV 2".
        for (qsizetype at = 1; at < word.size(); ++at) {
            const OptionSpec *spec = findLetter(specs, word.at(at));
            if (!spec) {
                const QString letter = QStringLiteral("-%1").arg(word.at(at));
                return word.size() > 2 ? QStringLiteral("unknown option \"%1\" in \"%2\"").arg(letter, word)
                                       : unknownOption(letter, specs);
            }
            const QString name = QLatin1String(spec->name);
            if (!spec->takesValue) {
                parsed->options.append({name, QString()});
                continue;
            }
            if (at + 1 < word.size()) {
                parsed->options.append({name, word.mid(at + 1)});
                break;
            }
            if (i + 1 >= words.size())
                return QStringLiteral("-%1 (--%2) needs a value").arg(word.at(at)).arg(name);
            parsed->options.append({name, words.at(++i)});
        }
    }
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
            message(QStringLiteral("Cannot write the summary to standard output: %1.")
                        .arg(QString::fromLocal8Bit(std::strerror(error))));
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
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        switch (errno) {
        case ENOENT:
            return ::lstat(QFile::encodeName(path).constData(), &info) == 0
                ? QStringLiteral("it is a symbolic link to a file that does not exist")
                : QStringLiteral("it does not exist");
        case ELOOP:
            return QStringLiteral("its symbolic links form a loop");
        case EACCES:
            return QStringLiteral("it cannot be read (permission denied)");
        case ENOTDIR:
            return QStringLiteral("a part of its path is not a folder");
        case ENAMETOOLONG:
            return QStringLiteral("its name is too long");
        default:
            return QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("it is a folder, not a file");
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is not a regular file");
    return {};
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
