#include "batch.h"

#include "interrupt.h"
#include "scratch.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// A one-line progress bar on stderr: files done, the batch's percentage, and
// an estimate of the time left from the pace so far.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : m_enabled(enabled) { m_clock.start(); }
    ~ProgressBar() { clear(); }

    void draw(int done, int total, double part)
    {
        if (!m_enabled)
            return;
        constexpr int width = 30;
        part = std::clamp(part, 0.0, 1.0);
        const int filled = int(part * width);
        QByteArray line = "\r[" + QByteArray(filled, '#') + QByteArray(width - filled, '-') + "] ";
        line += QByteArray::number(int(part * 100)).rightJustified(3) + "%  ";
        line += QByteArray::number(done) + "/" + QByteArray::number(total) + " files";
        const double elapsed = double(m_clock.elapsed()) / 1000.0;
        if (part > 0.02 && elapsed > 0.5) {
            const int left = int(elapsed * (1.0 - part) / part + 0.5);
            line += QStringLiteral("  %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0')).toLatin1();
        }
        line += "\x1b[K";
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        m_drawn = true;
    }

    // Takes the bar off its line, so a message can be written there.
    void clear()
    {
        if (m_drawn)
            std::fputs("\r\x1b[K", stderr);
        m_drawn = false;
    }

private:
    bool m_enabled;
    bool m_drawn = false;
    QElapsedTimer m_clock;
};

} // namespace

Conversion::Conversion(const BatchItem &item, const QString &verb, Scratch *scratch)
    : m_item(item), m_verb(verb), m_scratch(scratch)
{
}

Conversion::~Conversion()
{
    for (const QString &path : std::as_const(m_temporaryFiles))
        QFile::remove(path);
}

void Conversion::start(Done done)
{
    m_done = std::move(done);
    m_clock.start();
    if (const QString problem = cli::inputProblem(m_item.source); !problem.isEmpty())
        return failBecause(problem);
    begin();
}

void Conversion::failBecause(const QString &reason)
{
    m_done({false, {}, QStringLiteral("Cannot %1 %2: %3.").arg(m_verb, cli::quoted(m_item.input), reason)});
}

void Conversion::fail(const QString &message)
{
    QString text = message;
    if (m_item.source != m_item.input)
        text.replace(m_item.source, m_item.input);
    if (!m_outputStandIn.isEmpty())
        text.replace(m_outputStandIn, m_item.output);
    m_done({false, {}, text});
}

void Conversion::succeed(const QJsonObject &summary)
{
    m_done({true, summary, {}});
}

QString Conversion::temporaryFile(const QString &stem, const QString &extension)
{
    QString reason;
    const QString path = m_scratch->path(QStringLiteral("%1-%2%3").arg(stem).arg(quintptr(this), 0, 16).arg(extension),
                                         &reason);
    if (path.isEmpty())
        failBecause(reason);
    else
        m_temporaryFiles << path;
    return path;
}

bool Conversion::sendToStdout(const QString &path)
{
    QString reason;
    if (Scratch::copyToStdout(path, &reason))
        return true;
    m_done({false, {}, QStringLiteral("Cannot %1 %2 to standard output: %3.").arg(m_verb, cli::quoted(m_item.input), reason)});
    return false;
}

double Conversion::elapsedSeconds() const
{
    return cli::secondsSince(m_clock.nsecsElapsed());
}

int defaultJobs()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int runBatch(const QList<BatchItem> &items, const BatchSettings &settings, const ConversionMaker &make,
             const cli::Output &output)
{
    QEventLoop loop;
    ProgressBar bar(!output.quiet && ::isatty(STDERR_FILENO) == 1);
    std::vector<std::unique_ptr<Conversion>> running;
    std::vector<std::unique_ptr<Conversion>> finished; // gone on the next turn of the loop
    qsizetype next = 0;
    int done = 0;
    bool anyFailed = false;
    bool pumpQueued = false;

    const auto redraw = [&] {
        double part = done;
        for (const auto &conversion : running)
            part += conversion->progress();
        bar.draw(done, int(items.size()), items.isEmpty() ? 1.0 : part / double(items.size()));
    };

    std::function<void()> pump;
    const auto queuePump = [&] {
        if (!pumpQueued) {
            pumpQueued = true;
            QTimer::singleShot(0, &loop, [&] { pump(); });
        }
    };
    pump = [&] {
        pumpQueued = false;
        finished.clear();
        if (Interrupt::caught())
            return;
        while (!Interrupt::caught() && next < items.size() && qsizetype(running.size()) < settings.jobs) {
            const BatchItem item = items.at(next++);
            if (settings.noClobber && item.output != QLatin1String("-") && QFileInfo::exists(item.output)) {
                ++done;
                bar.clear();
                if (!cli::printSummary({{"command", QLatin1String(settings.command)},
                                        {"status", "skipped"},
                                        {"input", item.input},
                                        {"output", item.output}},
                                       output))
                    anyFailed = true;
                continue;
            }
            running.push_back(make(item));
            Conversion *conversion = running.back().get();
            conversion->start([&, conversion](const Conversion::Result &result) {
                const auto it = std::find_if(running.begin(), running.end(),
                                             [conversion](const auto &p) { return p.get() == conversion; });
                if (it == running.end())
                    return;
                finished.push_back(std::move(*it));
                running.erase(it);
                ++done;
                bar.clear();
                if (!result.ok) {
                    anyFailed = true;
                    if (!Interrupt::caught()) // a signal is said by the exit status alone
                        cli::message(result.error);
                } else if (!cli::printSummary(result.summary, output)) {
                    anyFailed = true;
                }
                queuePump();
            });
        }
        if (running.empty() && next >= items.size())
            loop.quit();
        else
            redraw();
    };

    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &loop, redraw);
    ticker.start(100);
    Interrupt::onSignal(&loop, [&] { loop.quit(); });
    queuePump();
    loop.exec();
    ticker.stop();
    running.clear(); // cancels what still runs; its temporary files go
    finished.clear();
    bar.clear();
    if (Interrupt::caught())
        return Interrupt::exitStatus();
    return anyFailed ? cli::Failed : cli::Success;
}

std::optional<int> planBatch(const cli::Arguments &arguments, const char *usage, const QString &verb,
                             const QString &extension, Scratch *scratch, cli::Output *output,
                             QList<BatchItem> *items, BatchSettings *settings)
{
    using namespace cli;
    settings->noClobber = arguments.has(QStringLiteral("no-clobber"));
    settings->jobs = defaultJobs();
    if (arguments.has(QStringLiteral("jobs"))) {
        const std::optional<int> jobs = parseInt(arguments.value(QStringLiteral("jobs")), 1, 64);
        if (!jobs)
            return usageError(QStringLiteral("--jobs takes a number of conversions from 1 to 64, not \"%1\"")
                                  .arg(arguments.value(QStringLiteral("jobs"))),
                              usage);
        settings->jobs = *jobs;
    }
    const QStringList &words = arguments.positional;
    if (arguments.has(QStringLiteral("output-dir"))) {
        const QString folder = arguments.value(QStringLiteral("output-dir"));
        if (words.isEmpty())
            return usageError(QStringLiteral("no input file given"), usage);
        if (words.contains(QStringLiteral("-")))
            return usageError(QStringLiteral("standard input (\"-\") cannot be one of several inputs; "
                                             "give it as IN without --output-dir"),
                              usage);
        const QFileInfo info(folder);
        if (!info.isDir()) {
            message(QStringLiteral("Cannot %1 into %2: %3.")
                        .arg(verb, quoted(folder),
                             info.exists() ? QStringLiteral("it is not a folder") : QStringLiteral("it does not exist")));
            return Failed;
        }
        QHash<QString, QString> taken;
        for (const QString &input : words) {
            const QString name = QFileInfo(input).completeBaseName() + extension;
            const QString outputPath = folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
            if (taken.contains(outputPath))
                return usageError(QStringLiteral("%1 and %2 would both be written to %3")
                                      .arg(quoted(taken.value(outputPath)), quoted(input), quoted(outputPath)),
                                  usage);
            taken.insert(outputPath, input);
            items->append({input, outputPath, input});
        }
        return std::nullopt;
    }
    if (words.size() != 2)
        return usageError(words.size() < 2 ? QStringLiteral("expected an input file and an output file")
                                           : QStringLiteral("expected an input file and an output file, or "
                                                            "--output-dir for several inputs"),
                          usage);
    BatchItem item {words.at(0), words.at(1), words.at(0)};
    if (item.output == QLatin1String("-")) {
        if (standardStreamClosed(STDOUT_FILENO)) {
            message(QStringLiteral("Cannot %1 %2: standard output is closed.").arg(verb, quoted(item.input)));
            return Failed;
        }
        if (::isatty(STDOUT_FILENO) == 1) {
            message(QStringLiteral("Cannot %1 %2: standard output is a terminal; redirect it to a file or a pipe.")
                        .arg(verb, quoted(item.input)));
            return Failed;
        }
        output->summaryOnStderr = true;
    }
    if (item.input == QLatin1String("-")) {
        if (standardStreamClosed(STDIN_FILENO)) {
            message(QStringLiteral("Cannot %1 standard input: it is closed.").arg(verb));
            return Failed;
        }
        if (::isatty(STDIN_FILENO) == 1) {
            message(QStringLiteral("Cannot %1 standard input: it is a terminal; redirect a file or a pipe into it.")
                        .arg(verb));
            return Failed;
        }
        QString reason;
        item.source = scratch->path(QStringLiteral("-"), &reason);
        if (item.source.isEmpty() || !Scratch::copyStdin(item.source, &reason)) {
            if (Interrupt::caught())
                return Interrupt::exitStatus();
            message(QStringLiteral("Cannot %1 standard input: %2.").arg(verb, reason));
            return Failed;
        }
    }
    items->append(item);
    return std::nullopt;
}
