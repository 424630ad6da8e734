// The one shape of a conversion: a job on the shared pool publishes one
// result, once, hands it to its owner's thread, and leaves nothing behind when
// it fails, is cancelled or is destroyed.
#include "core/conversionjob.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// What a job did, kept apart from the job so that it can be looked at once
// the job is gone.
struct Trace {
    std::atomic<bool> started{false};
    std::atomic<int> discarded{0};
    std::atomic<bool> leftWork{false}; // work() has returned
};

// A job whose work() is the test's `body`.
class ScriptedJob final : public ConversionJob {
public:
    using Body = std::function<void(ScriptedJob &, std::stop_token)>;

    ScriptedJob(Trace &trace, Body body, Finished finished)
        : ConversionJob(std::move(finished)),
          m_trace(trace),
          m_body(std::move(body))
    {
        launch();
    }
    ~ScriptedJob() { stopAndWait(); }

    Progress progress() const override { return {m_done.load(), 100}; }

    using ConversionJob::fail;
    using ConversionJob::paused;
    using ConversionJob::succeed;
    std::atomic<qint64> m_done{0};

private:
    void work(std::stop_token stop) override
    {
        m_trace.started.store(true);
        m_trace.started.notify_all();
        m_body(*this, stop);
        m_trace.leftWork.store(true);
    }
    void discardOutput() override { ++m_trace.discarded; }

    Trace &m_trace;
    Body m_body;
};

// Runs until stopped, a step at a time, holding while paused.
void runUntilStopped(ScriptedJob &job, std::stop_token stop)
{
    while (!stop.stop_requested()) {
        if (job.paused().load())
            job.paused().wait(true);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        job.m_done.store(std::min<qint64>(job.m_done.load() + 1, 99));
    }
}

// Counts the results the owner hears, and on which thread.
struct Listener {
    QObject owner;
    int calls = 0;
    JobResult last;
    QThread *thread = nullptr;

    ConversionJob::Finished callback()
    {
        return ConversionJob::postTo(&owner, [this](const JobResult &result) {
            ++calls;
            last = result;
            thread = QThread::currentThread();
        });
    }
};

} // namespace

Q_DECLARE_METATYPE(ScriptedJob::Body)
Q_DECLARE_METATYPE(JobResult::Outcome)

class TestConversionJob : public QObject {
    Q_OBJECT

private slots:
    void endsInOneResult_data()
    {
        QTest::addColumn<ScriptedJob::Body>("body");
        QTest::addColumn<JobResult::Outcome>("outcome");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("discarded");

        using O = JobResult::Outcome;
        QTest::newRow("succeeds") << ScriptedJob::Body(
            [](ScriptedJob &job, std::stop_token) { job.succeed(QStringLiteral("/out/file")); })
                                  << O::Succeeded << QString() << QStringLiteral("/out/file") << 0;
        QTest::newRow("fails") << ScriptedJob::Body(
            [](ScriptedJob &job, std::stop_token) { job.fail(QStringLiteral("It broke.")); })
                               << O::Failed << QStringLiteral("It broke.") << QString() << 1;
        QTest::newRow("keeps an existing file") << ScriptedJob::Body([](ScriptedJob &job, std::stop_token) {
            job.fail(QStringLiteral("A file appeared."), true);
        }) << O::KeptExisting << QStringLiteral("A file appeared.")
                                                << QString() << 1;
        // The first result stands: a later one neither replaces it nor is
        // told, and a success is not discarded by a failure said after it.
        QTest::newRow("a second result is ignored") << ScriptedJob::Body([](ScriptedJob &job, std::stop_token) {
            job.succeed(QStringLiteral("/out/file"));
            job.fail(QStringLiteral("Too late."));
        }) << O::Succeeded << QString() << QStringLiteral("/out/file")
                                                    << 0;
        // A work() that returns with nothing to say, unasked, is a failure:
        // the owner is never left waiting.
        QTest::newRow("no result said") << ScriptedJob::Body([](ScriptedJob &, std::stop_token) {}) << O::Failed
                                        << QStringLiteral("The conversion ended without a result.") << QString() << 1;
    }

    // The result is published once, is what the job said, and reaches the
    // owner once, on the owner's thread (not the pool's).
    void endsInOneResult()
    {
        QFETCH(ScriptedJob::Body, body);
        QFETCH(JobResult::Outcome, outcome);
        QFETCH(QString, message);
        QFETCH(QString, written);
        QFETCH(int, discarded);
        Trace trace;
        Listener listener;
        ScriptedJob job(trace, body, listener.callback());
        QTRY_COMPARE_WITH_TIMEOUT(listener.calls, 1, 30000);
        QVERIFY(job.isFinished());
        QCOMPARE(job.result().outcome, outcome);
        QCOMPARE(job.result().message, message);
        QCOMPARE(job.result().written, written);
        QCOMPARE(listener.last.outcome, outcome);
        QCOMPARE(listener.last.message, job.result().message);
        QCOMPARE(listener.last.written, job.result().written);
        QCOMPARE(listener.thread, listener.owner.thread());
        QCOMPARE(trace.discarded.load(), discarded);
        QTest::qWait(50); // anything more would have been queued by now
        QCOMPARE(listener.calls, 1);
    }

    // cancel() stops a job, even a paused one, without its being destroyed:
    // it ends Cancelled, its output discarded, and its owner hears so once.
    void cancelEndsTheJob_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("running") << false;
        QTest::newRow("paused") << true;
    }
    void cancelEndsTheJob()
    {
        QFETCH(bool, paused);
        Trace trace;
        Listener listener;
        ScriptedJob job(trace, runUntilStopped, listener.callback());
        job.setPaused(paused);
        trace.started.wait(false);
        QVERIFY(!job.isFinished());
        job.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(listener.calls, 1, 30000);
        QCOMPARE(job.result().outcome, JobResult::Outcome::Cancelled);
        QCOMPARE(listener.last.outcome, JobResult::Outcome::Cancelled);
        QCOMPARE(trace.discarded.load(), 1);
        QVERIFY(job.progress().done < job.progress().total);
        job.cancel(); // again, or after the end: nothing more happens
        QTest::qWait(50);
        QCOMPARE(listener.calls, 1);
    }

    // Destroying a running job waits until its thread has let go of it,
    // leaves nothing behind, and says nothing to the owner, who is taking it
    // away.
    void destroyingWaitsAndIsSilent()
    {
        Trace trace;
        Listener listener;
        auto job = std::make_unique<ScriptedJob>(
            trace,
            [](ScriptedJob &job, std::stop_token stop) {
                runUntilStopped(job, stop);
                // Slow to let go: the destructor must wait for this.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            },
            listener.callback());
        job->setPaused(true);
        trace.started.wait(false);
        job.reset();
        QVERIFY(trace.leftWork.load());
        QCOMPARE(trace.discarded.load(), 1);
        QTest::qWait(50);
        QCOMPARE(listener.calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestConversionJob)
#include "tst_conversionjob.moc"
