#include "common.h"

#include <QFile>
#include <QJsonDocument>
#include <QSet>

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

const OptionSpec *findOption(const QList<OptionSpec> &specs, const QString &word)
{
    for (const OptionSpec &spec : specs) {
        if (word.startsWith(QLatin1String("--")) ? word.mid(2) == QLatin1String(spec.name)
                                                  : spec.letter && word == QStringLiteral("-%1").arg(spec.letter))
            return &spec;
    }
    return nullptr;
}

} // namespace

QList<OptionSpec> commonOptions()
{
    return {{"help", 'h', false}, {"quiet", 'q', false}, {"verbose", 'v', false}};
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

QString parseArguments(const QStringList &words, const QList<OptionSpec> &specs, Arguments *parsed)
{
    bool optionsEnded = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString word = words.at(i);
        if (optionsEnded || word == QLatin1String("-") || !word.startsWith(QLatin1Char('-'))) {
            parsed->positional << word;
            continue;
        }
        if (word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        std::optional<QString> joined;
        if (word.startsWith(QLatin1String("--")) && word.contains(QLatin1Char('='))) {
            joined = word.section(QLatin1Char('='), 1);
            word = word.section(QLatin1Char('='), 0, 0);
        }
        const OptionSpec *spec = findOption(specs, word);
        if (!spec)
            return QStringLiteral("unknown option \"%1\"").arg(word);
        if (!spec->takesValue) {
            if (joined)
                return QStringLiteral("%1 takes no value").arg(word);
            parsed->options.append({QLatin1String(spec->name), QString()});
            continue;
        }
        if (!joined) {
            if (i + 1 >= words.size())
                return QStringLiteral("%1 needs a value").arg(word);
            joined = words.at(++i);
        }
        parsed->options.append({QLatin1String(spec->name), *joined});
    }
    return {};
}

std::optional<int> commonActions(const Arguments &arguments, const char *usage, Output *output)
{
    if (arguments.has(QStringLiteral("help"))) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? Success : Failed;
    }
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
    message(problem);
    std::fputs(usage, stderr);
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
