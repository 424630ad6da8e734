// The shared work pool: a task never waits for another one, idle threads end
// and are joined, and the pool's end stops what still runs.
#include "core/workpool.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>

namespace {

// A flag set once, which outlives the task that sets it (the task may be
// gone as soon as the flag is seen).
struct Flag {
    std::atomic<bool> set{false};
    void wait() const { set.wait(false); }
};

// A task that runs `body`, then sets `done`.
class Probe final : public WorkPool::Task {
public:
    explicit Probe(Flag &done, std::function<void(std::stop_token)> body = {}) : m_done(done), m_body(std::move(body))
    {
    }

    void run(std::stop_token stop) override
    {
        if (m_body)
            m_body(stop);
        Flag &done = m_done; // `this` is not touched once the flag is set
        done.set.store(true);
        done.set.notify_all();
    }

private:
    Flag &m_done;
    std::function<void(std::stop_token)> m_body;
};

} // namespace

class TestWorkPool : public QObject {
    Q_OBJECT

private slots:
    // With every thread busy, a new task gets a thread of its own.
    void aTaskNeverWaitsForAnother()
    {
        WorkPool pool;
        std::atomic<bool> release{false};
        Flag blockedDone;
        Flag quickDone;
        Probe blocked(blockedDone, [&](std::stop_token) { release.wait(false); });
        Probe quick(quickDone);
        pool.start(blocked);
        pool.start(quick);
        quickDone.wait(); // returns although `blocked` still holds its thread
        QVERIFY(!blockedDone.set.load());
        QCOMPARE(pool.threadCount(), 2);
        release.store(true);
        release.notify_all();
        blockedDone.wait();
    }

    // A thread whose task is done takes the next one; one left idle ends.
    void idleThreadsAreReusedThenEnd()
    {
        WorkPool pool(std::chrono::milliseconds(200));
        Flag done[5];
        for (Flag &flag : done) {
            Probe task(flag);
            pool.start(task);
            flag.wait();
            // The task is done once it has set its flag; its thread then goes
            // back to wait for work, and the next task finds it there.
            QTRY_COMPARE_WITH_TIMEOUT(pool.waitingCount(), 1, 10000);
            QCOMPARE(pool.threadCount(), 1); // the same thread, waiting for work
        }
        QTRY_COMPARE_WITH_TIMEOUT(pool.threadCount(), 0, 10000);
        Flag afterDone;
        Probe after(afterDone); // a new thread once the old one has gone
        pool.start(after);
        afterDone.wait();
    }

    // The pool's end asks running tasks to stop and joins their threads.
    void destroyingThePoolStopsAndJoins()
    {
        Flag runningDone;
        Probe running(runningDone, [](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        {
            WorkPool pool;
            pool.start(running);
            QTRY_COMPARE(pool.threadCount(), 1);
        }
        QVERIFY(runningDone.set.load()); // the destructor returned after the task did
    }

    void aJobsShareOfTheCores()
    {
        WorkPool pool;
        QCOMPARE(pool.shareOfCores(), WorkPool::cores());
        {
            const WorkPool::JobSlot first(pool);
            const WorkPool::JobSlot second(pool);
            QCOMPARE(pool.shareOfCores(), std::max(1, WorkPool::cores() / 2));
        }
        QCOMPARE(pool.shareOfCores(), WorkPool::cores());
    }
};

QTEST_GUILESS_MAIN(TestWorkPool)
#include "tst_workpool.moc"
