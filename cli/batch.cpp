/*
 * Turns a decode's or encode's arguments into a list of conversions and runs them. planBatch
 * checks the words, the output folder and the output descriptor, and copies standard input to a
 * scratch file before anything runs. runBatch drives the items on a local event loop: a pump
 * starts Conversions up to the job limit, each one's done callback prints its summary or message
 * and queues the pump again, and a timer redraws the progress bar every 100 ms. Conversion makes
 * the common checks in start() before its subclass's begin(), and words every failure as one
 * sentence naming the files as the user gave them.
 */
#include "batch.h"

#include "core/workpool.h"

#include "interrupt.h"
#include "scratch.h"

#include "fileio/conversionpaths.h"
#include "fileio/fileidentity.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A one-line progress bar on stderr: files done, the batch's percentage, and
// an estimate of the time left from the pace so far.
class ProgressBar {
public:
    // The clock starts with the bar, so the time-left estimate counts from the start of the batch.
    explicit ProgressBar(bool enabled) : m_enabled(enabled) { m_clock.start(); }
    // Takes the bar off the terminal line when the bar goes, so the shell prompt does not land
    // after it.
    ~ProgressBar() { clear(); }

    // `part` is the fraction of the whole batch; for example 0.25 gives int(0.25 * 30) = 7 '#'
    // marks, 23 '-' marks and " 25%".
    void draw(int done, int total, double part)
    {
        if (!m_enabled)
            return;
        constexpr int width = 30;
        // The clamp keeps `filled` within 0..width, so the count of '-' never goes negative, even
        // if the summed progress overshoots.
        part = std::clamp(part, 0.0, 1.0);
        const int filled = int(part * width);
        QByteArray line = "\r[" + QByteArray(filled, '#') + QByteArray(width - filled, '-') + "] ";
        line += QByteArray::number(int(part * 100)).rightJustified(3) + "%  ";
        line += QByteArray::number(done) + "/" + QByteArray::number(total) + " files";
        const double elapsed = double(m_clock.elapsed()) / 1000.0;
        // With very little done, dividing by `part` gives wild figures. For example, 30 s elapsed
        // at part 0.25 gives int(30 * 0.75 / 0.25 + 0.5) = 90, shown as "1:30 left".
        if (part > 0.02 && elapsed > 0.5) {
            const int left = int(elapsed * (1.0 - part) / part + 0.5);
            line += QStringLiteral("  %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0')).toLatin1();
        }
        // The leading \r goes back to column 0, and ESC[K erases what a longer earlier line left
        // beyond the new text.
        line += "\x1b[K";
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        m_drawn = true;
    }

    // Takes the bar off its line, so a message can be written there.
    void clear()
    {
        // Writes only when a bar is on the line, so a disabled bar never touches stderr.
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
    : m_item(item),
      m_verb(verb),
      m_scratch(scratch)
{
}

// The paths are those handed out by temporaryFile(); a failed removal is ignored.
Conversion::~Conversion()
{
    for (const QString &path : std::as_const(m_temporaryFiles))
        QFile::remove(path);
}

// The callback and the clock are set before the checks, because each failing check calls m_done at
// once, before start() returns. In that case begin() never runs.
void Conversion::start(Done done)
{
    m_done = std::move(done);
    m_clock.start();
    // The companion's own words for an input it cannot open (also for a name
    // that is not valid UTF-8), as its other commands say them.
    if (const QString problem = cli::inputProblem(m_item.source); !problem.isEmpty())
        return failBecause(problem);
    // Before anything is written (the output may be made elsewhere first, and
    // renamed): the output must not be the input, whatever names it, nor
    // another input of the batch.
    const ConversionPaths::Output output{m_item.output, m_item.descriptor, cli::isUndecodable(m_item.output)};
    if (const ConversionPaths::Problem problem = ConversionPaths::check(m_item.source, output))
        return failBecause(problem.clause);
    // Set by planBatch when this output is the same file as another input of the batch.
    if (!m_item.overwrites.isEmpty())
        return failBecause(QStringLiteral("the output file %1 is the input file %2 of this run")
                               .arg(cli::quoted(m_item.output), cli::quoted(m_item.overwrites)));
    begin();
}

namespace {

JobResult failed(const QString &message)
{
    return {JobResult::Outcome::Failed, message, {}, {}};
}

} // namespace

void Conversion::failBecause(const QString &reason)
{
    // Names m_item.input, not m_item.source, so a copy of standard input is still called by the
    // name the user gave. For example: Cannot decode "a.wav": REASON.
    m_done(failed(QStringLiteral("Cannot %1 %2: %3.").arg(m_verb, cli::quoted(m_item.input), reason)));
}

void Conversion::fail(const QString &message)
{
    // The shared string exists only after outputStream() was called, and it becomes non-empty only
    // on a failed write. That write failure is then reported in place of the component's message.
    if (m_streamFailure && !m_streamFailure->isEmpty())
        return failSending(*m_streamFailure);
    QString text = message;
    if (m_item.source != m_item.input)
        text.replace(m_item.source, m_item.input);
    if (!m_outputStandIn.isEmpty())
        text.replace(m_outputStandIn, m_item.output);
    m_done(failed(text));
}

void Conversion::succeed(const QJsonObject &summary)
{
    // The output path goes into the result only for a file; a descriptor output (-1 means a file)
    // has no file to name.
    m_done({JobResult::Outcome::Succeeded, {}, m_item.descriptor >= 0 ? QString() : m_item.output, summary});
}

void Conversion::skip()
{
    m_done({JobResult::Outcome::KeptExisting,
            {},
            {},
            {{"command", m_verb}, {"status", "skipped"}, {"input", m_item.input}, {"output", m_item.output}}});
}

QString Conversion::temporaryFile(const QString &stem, const QString &extension)
{
    QString reason;
    // The object's address in hex keeps names apart between conversions of one batch: stem "out"
    // with ".wav" becomes "out-<hex>.wav".
    const QString path = m_scratch->path(QStringLiteral("%1-%2%3").arg(stem).arg(quintptr(this), 0, 16).arg(extension),
                                         &reason);
    // An empty path means the failure has already been reported; the caller must stop without
    // calling m_done again.
    if (path.isEmpty())
        failBecause(reason);
    else
        m_temporaryFiles << path;
    return path;
}

bool Conversion::sendToDescriptor(const QString &path)
{
    QString reason;
    if (Scratch::copyToStdout(path, &reason, m_item.descriptor))
        return true;
    failSending(reason);
    return false;
}

void Conversion::failSending(const QString &reason)
{
    // "-" is spoken of as standard output; any other output, /dev/stdout included, is named as
    // given.
    const QString where = m_item.output == QLatin1String("-") ? QStringLiteral("standard output")
                                                              : cli::quoted(m_item.output);
    m_done(failed(QStringLiteral("Cannot %1 %2 to %3: %4.").arg(m_verb, cli::quoted(m_item.input), where, reason)));
}

AtomicFile::Stream Conversion::outputStream()
{
    // A fresh shared string is made on each call. The lambda holds its own reference, so a write
    // on another thread can record a failure that fail() reads later.
    m_streamFailure = std::make_shared<QString>();
    const int fd = m_item.descriptor;
    const QString writing = fd == STDOUT_FILENO ? QStringLiteral("standard output") : QStringLiteral("the output");
    return [fd, writing, failure = m_streamFailure](const char *data, qint64 size, QString *reason) {
        int error = 0;
        if (Scratch::send(fd, data, size, writing, reason, &error))
            return true;
        // A reader that went away (EPIPE) ends the command as a broken pipe, not as an ordinary
        // failure.
        if (error == EPIPE)
            Interrupt::brokenPipe();
        *failure = *reason;
        return false;
    };
}

double Conversion::elapsedSeconds() const
{
    return cli::secondsSince(m_clock.nsecsElapsed());
}

int defaultJobs()
{
    return WorkPool::cores();
}

int runBatch(const QList<BatchItem> &items, const BatchSettings &settings, const ConversionMaker &make,
             const cli::Output &output)
{
    // Every lambda below captures these locals by reference. This holds because the loop runs and
    // ends within this function.
    QEventLoop loop;
    ProgressBar bar(!output.quiet && ::isatty(STDERR_FILENO) == 1);
    std::vector<std::unique_ptr<Conversion>> running;
    // A done callback runs from inside the conversion, so destroying the conversion there would
    // delete the running object. It is parked here and cleared at the next pump.
    std::vector<std::unique_ptr<Conversion>> finished; // gone on the next turn of the loop
    qsizetype next = 0;
    int done = 0;
    bool anyFailed = false;
    // Several completions in one turn of the loop queue the pump only once.
    bool pumpQueued = false;

    // Whole files done plus the running ones' fractions: 3 done and two at 0.5 and 0.2 of 10 items
    // gives 3.7 / 10 = 0.37. An empty list counts as complete, which also avoids dividing by zero.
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
            // The pump is deferred through a zero timer, so it never runs inside a done callback,
            // including one fired during start().
            QTimer::singleShot(0, &loop, [&] { pump(); });
        }
    };
    pump = [&] {
        pumpQueued = false;
        finished.clear();
        // After a signal no new conversion starts; the loop is quit by the signal handler below.
        if (Interrupt::caught())
            return;
        while (!Interrupt::caught() && next < items.size() && qsizetype(running.size()) < settings.jobs) {
            const BatchItem item = items.at(next++);
            // --no-clobber applies only to file outputs, and is checked when the item's turn
            // comes. A skipped item counts as done, and a summary that cannot be printed fails the
            // batch.
            if (settings.noClobber && item.descriptor < 0 && QFileInfo::exists(item.output)) {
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
            // The callback finds its conversion by pointer. A call for one no longer in `running`
            // is ignored, so a second report does nothing.
            conversion->start([&, conversion](const Conversion::Result &result) {
                const auto it = std::find_if(running.begin(), running.end(),
                                             [conversion](const auto &p) { return p.get() == conversion; });
                if (it == running.end())
                    return;
                finished.push_back(std::move(*it));
                running.erase(it);
                ++done;
                bar.clear();
                switch (result.outcome) {
                case JobResult::Outcome::Succeeded:
                case JobResult::Outcome::KeptExisting:
                    if (!cli::printSummary(result.summary, output))
                        anyFailed = true;
                    break;
                case JobResult::Outcome::Failed:
                    anyFailed = true;
                    if (!Interrupt::caught()) // a signal is said by the exit status alone
                        cli::message(result.message);
                    break;
                // A cancelled item fails the batch but prints no message.
                case JobResult::Outcome::Cancelled:
                    anyFailed = true;
                    break;
                }
                queuePump();
            });
        }
        // Nothing running and nothing left, including a batch where every item was skipped, ends
        // the loop. Otherwise the bar is redrawn.
        if (running.empty() && next >= items.size())
            loop.quit();
        else
            redraw();
    };

    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &loop, redraw);
    ticker.start(100);
    // A signal quits the loop at once; the cleanup below then cancels the running conversions.
    Interrupt::onSignal(&loop, [&] { loop.quit(); });
    queuePump();
    loop.exec();
    ticker.stop();
    running.clear(); // cancels what still runs; its temporary files go
    finished.clear();
    bar.clear();
    // After a signal the exit status says so, whatever the items did.
    if (Interrupt::caught())
        return Interrupt::exitStatus();
    return anyFailed ? cli::Failed : cli::Success;
}

std::optional<int> planBatch(const cli::Arguments &arguments, const char *usage, const QString &verb,
                             const QString &extension, Scratch *scratch, cli::Output *output, QList<BatchItem> *items,
                             BatchSettings *settings)
{
    using namespace cli;
    settings->noClobber = arguments.has(QStringLiteral("no-clobber"));
    settings->jobs = defaultJobs();
    if (arguments.has(QStringLiteral("jobs"))) {
        // --jobs must be a whole number from 1 to 64; without it, the number of cores is used.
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
        // Standard input is refused in the folder form, so here each item's source is its input.
        if (words.contains(QStringLiteral("-")))
            return usageError(QStringLiteral("standard input (\"-\") cannot be one of several inputs; "
                                             "give it as IN without --output-dir"),
                              usage);
        const QFileInfo info(folder);
        if (isUndecodable(folder)) {
            message(QStringLiteral("Cannot %1 into %2: its name is not valid UTF-8, so it cannot be opened by name.")
                        .arg(verb, quoted(folder)));
            return Failed;
        }
        if (!info.isDir()) {
            message(
                QStringLiteral("Cannot %1 into %2: %3.")
                    .arg(verb, quoted(folder),
                         info.exists() ? QStringLiteral("it is not a folder") : QStringLiteral("it does not exist")));
            return Failed;
        }
        QHash<QString, QString> taken;
        for (const QString &input : words) {
            // completeBaseName drops only the last suffix: "song.live.wav" with ".mp3" in folder
            // "out" gives "out/song.live.mp3"; a trailing '/' on the folder is not doubled.
            const QString name = QFileInfo(input).completeBaseName() + extension;
            const QString outputPath = folder.endsWith(QLatin1Char('/')) ? folder + name
                                                                         : folder + QLatin1Char('/') + name;
            // Two inputs that map to one output are refused before any conversion starts.
            if (taken.contains(outputPath))
                return usageError(QStringLiteral("%1 and %2 would both be written to %3")
                                      .arg(quoted(taken.value(outputPath)), quoted(input), quoted(outputPath)),
                                  usage);
            taken.insert(outputPath, input);
            BatchItem item{input, outputPath, input};
            item.keepExisting = settings->noClobber;
            items->append(item);
        }
        // An output that is another input (the folder holds an input of an
        // output's name) would replace it, perhaps before it is read.
        QHash<QPair<quint64, quint64>, QString> inputs;
        for (const BatchItem &item : std::as_const(*items)) {
            // Files are matched by device and inode, so two names for one file are caught. A path
            // with no identity (such as an output that does not exist yet) is left out.
            if (const std::optional<FileIdentity::Id> input = FileIdentity::ofPath(item.source))
                inputs.insert({quint64(input->device), quint64(input->inode)}, item.input);
        }
        for (BatchItem &item : *items) {
            if (const std::optional<FileIdentity::Id> output = FileIdentity::ofPath(item.output))
                item.overwrites = inputs.value({quint64(output->device), quint64(output->inode)});
            // An output that is its own input is left to ConversionPaths::check in
            // Conversion::start, which words it as the plain form does.
            if (item.overwrites == item.input)
                item.overwrites.clear(); // its own input: said as in the plain form
        }
        return std::nullopt;
    }
    if (words.size() != 2)
        return usageError(words.size() < 2 ? QStringLiteral("expected an input file and an output file")
                                           : QStringLiteral("expected an input file and an output file, or "
                                                            "--output-dir for several inputs"),
                          usage);
    BatchItem item{words.at(0), words.at(1), words.at(0)};
    item.keepExisting = settings->noClobber;
    // A path that names an open descriptor (/dev/stdout) goes where the shell
    // opened it, as "-" does: appended to a file opened to append.
    item.descriptor = item.output == QLatin1String("-") ? STDOUT_FILENO : FileIdentity::openDescriptor(item.output);
    if (item.descriptor >= 0) {
        // Only the three standard descriptors are checked for being closed.
        if (item.descriptor <= STDERR_FILENO && standardStreamClosed(item.descriptor)) {
            message(
                QStringLiteral("Cannot %1 %2: %3 is closed.")
                    .arg(verb, quoted(item.input),
                         item.descriptor == STDOUT_FILENO ? QStringLiteral("standard output") : quoted(item.output)));
            return Failed;
        }
        if (::isatty(item.descriptor) == 1) {
            message(
                QStringLiteral("Cannot %1 %2: %3 is a terminal; redirect it to a file or a pipe.")
                    .arg(verb, quoted(item.input),
                         item.descriptor == STDOUT_FILENO ? QStringLiteral("standard output") : quoted(item.output)));
            return Failed;
        }
        struct stat info {};
        // A pipe, socket or character device cannot be written whole and renamed, so the output is
        // streamed; a regular file or a failed fstat is not.
        item.streams = ::fstat(item.descriptor, &info) == 0
            && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode));
        // When the audio goes to standard output, the summary lines move to stderr.
        output->summaryOnStderr = item.descriptor == STDOUT_FILENO;
        // No summary into the stream that carries the audio (2>&1, /dev/stderr).
        const std::optional<FileIdentity::Id> summary = FileIdentity::ofDescriptor(
            output->summaryOnStderr ? STDERR_FILENO : STDOUT_FILENO);
        // If the summary stream is the same open file as the audio (2>&1, /dev/stderr), summaries
        // are turned off rather than mixed into the audio.
        if (summary && summary == FileIdentity::ofDescriptor(item.descriptor))
            output->quiet = true;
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
        // Standard input is copied whole into a scratch file named "-" before any conversion runs.
        // The item's source points at the copy, while its input stays "-" for messages.
        item.source = scratch->path(QStringLiteral("-"), &reason);
        if (item.source.isEmpty() || !Scratch::copyStdin(item.source, &reason)) {
            // A signal during the copy gives the signal's exit status instead of a message.
            if (Interrupt::caught())
                return Interrupt::exitStatus();
            message(QStringLiteral("Cannot %1 standard input: %2.").arg(verb, reason));
            return Failed;
        }
    }
    items->append(item);
    return std::nullopt;
}
