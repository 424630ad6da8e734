#pragma once

// The companion program run to its end, for the tests that define VANTOR_CLI
// as its path.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct CompanionRun {
    int status = -1; // the exit status; -1 for a crash or a hang
    QByteArray out;
    QByteArray err;
    QList<QByteArray> outLines() const { return out.split('\n').mid(0, out.count('\n')); }
    QList<QByteArray> errLines() const { return err.split('\n').mid(0, err.count('\n')); }
};

struct CompanionOptions {
    QString stdinFile = {};
    QString stdoutFile = {};
    QString workingDirectory = {};
    QString tmpdir = {};
    int timeoutMs = 120000; // a run still going then is killed, and counts as a hang
};

inline CompanionRun runCompanion(const QStringList &args, const CompanionOptions &options = {})
{
    QProcess process;
    if (!options.stdinFile.isEmpty())
        process.setStandardInputFile(options.stdinFile);
    if (!options.stdoutFile.isEmpty())
        process.setStandardOutputFile(options.stdoutFile);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (!options.tmpdir.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), options.tmpdir);
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral(VANTOR_CLI), args);
    CompanionRun result;
    if (!process.waitForFinished(options.timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}
