// The one handling of SIGINT, SIGTERM and SIGHUP that the player and the
// companion share: a signal reaches the watcher on the event loop and wakes a
// worker thread waiting on a descriptor; a signal ignored when the program
// started stays ignored when asked; a broken pipe is noted as SIGPIPE unless
// SIGPIPE was ignored. The handling is the process's, so the cases that
// depend on how the program started run in a child: this test run anew.
#include "core/terminationsignals.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <csignal>
#include <future>
#include <poll.h>
#include <unistd.h>

namespace {

// The child's part: installs the handling with the given options, raises
// `raised` (0: notes a broken pipe instead) and answers what became of it as
// its exit status: the signal caught (0 for none), or 100 + that when the
// signal's disposition was left ignored.
int child(bool keepIgnored, int raised)
{
    TerminationSignals::install({.restartCalls = false, .keepIgnored = keepIgnored});
    if (raised == 0) {
        if (!TerminationSignals::brokenPipe())
            return 99;
    } else {
        ::raise(raised);
    }
    struct sigaction now {};
    ::sigaction(raised == 0 ? SIGPIPE : raised, nullptr, &now);
    return TerminationSignals::caught() + (now.sa_handler == SIG_IGN ? 100 : 0);
}

} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT

private slots:
    void signalReachesTheWatcherAndAWaitingWorker()
    {
        TerminationSignals watcher;
        QVERIFY(watcher.isActive());
        QSignalSpy received(&watcher, &TerminationSignals::received);
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        // A worker waits on a pipe nobody writes into; only the signal ends
        // the wait. The signal goes to another thread (the worker blocks it),
        // so that no interrupted poll() wakes the worker in its place.
        std::atomic<bool> started{false};
        std::future<bool> worker = std::async(std::launch::async, [&] {
            sigset_t blocked;
            sigemptyset(&blocked);
            for (int number : {SIGINT, SIGTERM, SIGHUP})
                sigaddset(&blocked, number);
            ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            started = true;
            return TerminationSignals::waitReady(fds[0], POLLIN);
        });
        QTRY_VERIFY(started);
        // Most likely in poll() by now; if not, the wait sees the signal caught before it.
        QTest::qWait(100);
        ::kill(::getpid(), SIGTERM);
        QVERIFY(received.wait(10000) || received.count() > 0);
        QCOMPARE(received.first().at(0).toInt(), int(SIGTERM));
        QCOMPARE(TerminationSignals::caught(), int(SIGTERM));
        QCOMPARE(TerminationSignals::exitStatus(), 128 + SIGTERM);
        // The watcher has emptied its pipe by now; the worker still sees the signal.
        const bool ended = worker.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!ended)
            (void)!::write(fds[1], "x", 1); // lets the worker go, so that the test ends
        QVERIFY(ended);
        QCOMPARE(worker.get(), false);
        // So does a wait that starts after it, on a descriptor that is ready.
        QCOMPARE(TerminationSignals::waitReady(fds[1], POLLOUT), false);
        // A second signal is received too; the first stays the one caught.
        ::kill(::getpid(), SIGINT);
        QVERIFY(received.wait(10000) || received.count() > 1);
        QCOMPARE(received.at(1).at(0).toInt(), int(SIGINT));
        QCOMPARE(TerminationSignals::caught(), int(SIGTERM));
        ::close(fds[0]);
        ::close(fds[1]);
    }

    void howTheProgramStartedIsRespected_data()
    {
        QTest::addColumn<int>("ignoredAtStart"); // 0: none
        QTest::addColumn<bool>("keepIgnored");
        QTest::addColumn<int>("raised"); // 0: a broken pipe
        QTest::addColumn<int>("expected");
        QTest::newRow("handled") << 0 << true << int(SIGHUP) << int(SIGHUP);
        QTest::newRow("ignored, kept ignored") << int(SIGHUP) << true << int(SIGHUP) << 100;
        QTest::newRow("ignored, taken over") << int(SIGINT) << false << int(SIGINT) << int(SIGINT);
        QTest::newRow("broken pipe noted") << 0 << true << 0 << 100 + SIGPIPE;
        QTest::newRow("broken pipe, SIGPIPE ignored") << int(SIGPIPE) << true << 0 << 99;
    }

    void howTheProgramStartedIsRespected()
    {
        QFETCH(int, ignoredAtStart);
        QFETCH(bool, keepIgnored);
        QFETCH(int, raised);
        QFETCH(int, expected);
        QProcess process;
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments({"--child", keepIgnored ? "keep" : "take", QString::number(raised)});
        process.setChildProcessModifier([ignoredAtStart] {
            for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
                std::signal(number, number == ignoredAtStart ? SIG_IGN : SIG_DFL);
        });
        process.start();
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), expected);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return child(qstrcmp(argv[2], "keep") == 0, std::atoi(argv[3]));
    QCoreApplication app(argc, argv);
    TestTerminationSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_terminationsignals.moc"
