#pragma once

// Small pieces the tests that drive a desktop share.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

// Runs the event loop until `condition` holds; false once `timeoutMs` passed.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The program `name` found on PATH; empty when it is not installed.
inline QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Runs the tool `program` (an X tool on the test's display) in `env`: its
// output, or an empty string when it failed or did not finish in time.
inline QString runTool(const QProcessEnvironment &env, const char *program, const QStringList &arguments, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tool(program), arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
}

// A background program started for the test and ended with it.
struct Background {
    QProcess process;
    QByteArray output; // what a test has read of its output so far, where it keeps it

    ~Background() { stop(); }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};
