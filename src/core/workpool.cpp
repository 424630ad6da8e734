#include "core/workpool.h"

#include <algorithm>

WorkPool &WorkPool::shared()
{
    static WorkPool pool;
    return pool;
}

WorkPool::WorkPool(std::chrono::milliseconds idleLimit) : m_idleLimit(idleLimit)
{
}

WorkPool::~WorkPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop.request_stop();
    }
    m_wake.notify_all();
    // No start() can come now, and a serving thread only marks itself ended:
    // the list stays as it is while the threads are joined.
    for (Worker &worker : m_workers)
        if (worker.thread.joinable())
            worker.thread.join();
}

int WorkPool::cores()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int WorkPool::shareOfCores() const
{
    return std::max(1, cores() / std::max(1, m_jobs.load()));
}

int WorkPool::threadCount() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_workers.begin(), m_workers.end(), [](const Worker &w) { return !w.ended; }));
}

int WorkPool::waitingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void WorkPool::start(Task &task)
{
    std::lock_guard lock(m_mutex);
    joinEnded();
    if (m_last)
        m_last->m_nextQueued = &task;
    else
        m_first = &task;
    m_last = &task;
    ++m_queued;
    // Threads that wait and have not yet taken a task each take one of the queued ones.
    if (m_waiting >= m_queued) {
        m_wake.notify_one();
        return;
    }
    try {
        const auto self = m_workers.emplace(m_workers.end());
        try {
            self->thread = std::thread([this, self, stop = m_stop.get_token()] { serve(self, stop); });
        } catch (...) {
            m_workers.erase(self);
            throw;
        }
    } catch (...) {
        remove(&task); // this task is not run; others queued stay
        throw;
    }
}

// Joins the threads that ended for want of work. Called under the lock; such
// a thread has nothing left to do but return.
void WorkPool::joinEnded()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (!it->ended) {
            ++it;
            continue;
        }
        it->thread.join();
        it = m_workers.erase(it);
    }
}

WorkPool::Task *WorkPool::take()
{
    Task *task = m_first;
    m_first = task->m_nextQueued;
    if (!m_first)
        m_last = nullptr;
    task->m_nextQueued = nullptr;
    --m_queued;
    return task;
}

void WorkPool::remove(Task *task)
{
    Task *before = nullptr;
    for (Task *at = m_first; at; before = at, at = at->m_nextQueued) {
        if (at != task)
            continue;
        (before ? before->m_nextQueued : m_first) = at->m_nextQueued;
        if (m_last == at)
            m_last = before;
        at->m_nextQueued = nullptr;
        --m_queued;
        return;
    }
}

void WorkPool::serve(std::list<Worker>::iterator self, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_first) {
            ++m_waiting;
            const bool woken = m_wake.wait_for(lock, stop, m_idleLimit, [this] { return m_first != nullptr; });
            --m_waiting;
            if (!woken) {
                self->ended = true; // idle too long, or the pool is going: the next start() or the destructor joins
                return;
            }
        }
        Task *task = take();
        lock.unlock();
        task->run(stop); // the task may be gone once this returns
        lock.lock();
    }
}
