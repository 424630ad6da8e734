#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

// Threads shared by the program's background work: the conversion jobs
// (decode and encode, see ConversionJob), the segments of a decode split
// across cores, and the companion's batches.
//
// start() hands a task to a thread that is free, or starts one more: a task
// never waits for another one. A thread whose task is done waits IdleLimit for
// the next before it ends; a thread that ended is joined by the next start(),
// and the pool's destructor asks the running tasks to stop (through the token
// they are given) and joins every thread. No thread is ever detached.
//
// Handing a task over allocates nothing (the queue runs through the tasks
// themselves), so a caller that counts its allocations sees them balance once
// its tasks are done, apart from the threads the pool keeps.
class WorkPool {
public:
    // A piece of work. Its owner keeps it alive until run() has returned, and
    // waits for that itself (the pool says nothing when a task ends).
    class Task {
    public:
        // Called on a pool thread. `stop` is requested when the pool goes away.
        virtual void run(std::stop_token stop) = 0;

    protected:
        ~Task() = default;

    private:
        friend class WorkPool;
        Task *m_nextQueued = nullptr;
    };

    // While one lives, a job counts as running for shareOfCores().
    class JobSlot {
    public:
        explicit JobSlot(WorkPool &pool) : m_pool(pool) { m_pool.m_jobs.fetch_add(1); }
        ~JobSlot() { m_pool.m_jobs.fetch_sub(1); }
        JobSlot(const JobSlot &) = delete;
        JobSlot &operator=(const JobSlot &) = delete;

    private:
        WorkPool &m_pool;
    };

    // The pool the program shares, made on first use and joined at exit.
    static WorkPool &shared();

    explicit WorkPool(std::chrono::milliseconds idleLimit = std::chrono::seconds(5));
    ~WorkPool();

    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;

    // Runs `task` on a free thread, or on a new one. Throws std::system_error
    // when no thread can be started; the task is then not run.
    void start(Task &task);

    // The threads one job may keep busy: the cores shared among the jobs that
    // hold a JobSlot now (at least 1).
    int shareOfCores() const;
    // The machine's cores (at least 1).
    static int cores();
    // Threads alive now, busy or waiting (for tests).
    int threadCount() const;
    // Of them, those waiting for a task (for tests).
    int waitingCount() const;

private:
    struct Worker {
        std::thread thread;
        bool ended = false;
    };

    void serve(std::list<Worker>::iterator self, std::stop_token stop);
    Task *take();
    void remove(Task *task);
    void joinEnded();

    const std::chrono::milliseconds m_idleLimit;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::list<Worker> m_workers;
    std::stop_source m_stop;
    Task *m_first = nullptr;
    Task *m_last = nullptr;
    int m_queued = 0;
    int m_waiting = 0;
    std::atomic<int> m_jobs{0};
};
