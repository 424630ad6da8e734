#pragma once

#include "common.h"

#include "core/conversionjob.h"
#include "fileio/atomicfile.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <memory>

struct BatchItem {
    QString input;  // as given ("-" for standard input)
    QString output; // as given ("-" for standard output)
    QString source; // the file to read: the input, or its copy from standard input
    // The open descriptor the output is written through: standard output for
    // "-", or the one a path such as /dev/stdout names; -1 for a file.
    int descriptor = -1;
    // The descriptor cannot be gone back over (a pipe, a socket, a device):
    // the output goes into it as it is made, not made whole first.
    bool streams = false;
    bool keepExisting = false; // --no-clobber: a file that appears meanwhile is kept
    QString overwrites = {};   // another input of the batch that the output file is
};

class Scratch;

// One conversion of a batch: an input file into an output file, through the
// same component the windows use (which runs it as a DecodeJob or an
// EncodeJob). Destroying it cancels it and removes its temporary files.
//
// It ends in a JobResult: Succeeded or KeptExisting with the summary line to
// print, or Failed with the one sentence to say (naming the file as the user
// named it).
class Conversion {
public:
    using Result = JobResult;
    using Done = std::function<void(const Result &)>;

    // `verb` names the action in messages ("decode": "Cannot decode ...").
    Conversion(const BatchItem &item, const QString &verb, Scratch *scratch);
    // Removes the temporary files it made (after the component has gone).
    virtual ~Conversion();

    // Checks the input and starts the conversion; `done` is called once, on
    // the event loop's thread, possibly before start() returns.
    void start(Done done);
    // How far it has come, from 0 to 1.
    virtual double progress() const = 0;

protected:
    // Starts the work once the input has passed the checks.
    virtual void begin() = 0;
    // Reports "Cannot VERB "INPUT": REASON."
    void failBecause(const QString &reason);
    // Reports a component's own message, temporary files named as the user named them.
    void fail(const QString &message);
    void succeed(const QJsonObject &summary);
    // Reports the item skipped (KeptExisting): the file at its output is kept.
    void skip();
    // A path for a file of this conversion in the private temporary folder,
    // removed with the conversion; empty after reporting the failure.
    QString temporaryFile(const QString &stem, const QString &extension);
    // Copies `path` to the output's descriptor; false after reporting the failure.
    bool sendToDescriptor(const QString &path);
    // Where a conversion that streams (m_item.streams) writes: the output's
    // descriptor, waited on as sendToDescriptor() waits. A failed write is
    // reported by fail() as sendToDescriptor() reports it, whatever message
    // the component gives; a reader that went away ends the command as by
    // SIGPIPE (Interrupt::brokenPipe()).
    AtomicFile::Stream outputStream();
    double elapsedSeconds() const;

    const BatchItem m_item;
    QString m_outputStandIn; // a temporary file in the output's place, if any

private:
    void failSending(const QString &reason);

    QString m_verb;
    std::shared_ptr<QString> m_streamFailure; // set on the writing thread, read once it has finished
    Scratch *m_scratch;
    QStringList m_temporaryFiles;
    Done m_done;
    QElapsedTimer m_clock;
};

struct BatchSettings {
    int jobs = 1;
    bool noClobber = false;
    const char *command = "";
};

using ConversionMaker = std::function<std::unique_ptr<Conversion>(const BatchItem &)>;

// Runs the items, `jobs` at a time, and prints one summary line as each
// finishes; a failed item gets a message on stderr and the rest carry on. A
// progress bar (files done, the whole batch's part, the time left) is drawn on
// stderr when it is a terminal. Answers 0 when all went well, 1 when any
// failed, 128 + N after signal N.
int runBatch(const QList<BatchItem> &items, const BatchSettings &settings, const ConversionMaker &make,
             const cli::Output &output);

// The number of conversions run at once when --jobs is not given: the cores.
int defaultJobs();

// Works out a decode's or encode's items from its words: "IN OUT" (either may
// be "-"), or "--output-dir DIR IN..." with outputs named after the inputs
// with `extension`. Copies standard input into `scratch` when it is an input.
// Answers an exit status when the command must stop (a usage error, a
// refusal, a signal), or nothing to go on.
std::optional<int> planBatch(const cli::Arguments &arguments, const char *usage, const QString &verb,
                             const QString &extension, Scratch *scratch, cli::Output *output, QList<BatchItem> *items,
                             BatchSettings *settings);
