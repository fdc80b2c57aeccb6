// CElasticTaskQueue: detached workers counted under one mutex; shutdown waits for the count to
// reach zero.
#include "elastic_pool.h"

#include <cstdio>
#include <thread>

namespace tevacloud {

// A maxThreads of 0 becomes 1. Kept threads are started under the lock because StartThread changes
// m_threads.
CElasticTaskQueue::CElasticTaskQueue(size_t keptThreads, size_t maxThreads, std::chrono::milliseconds idleEnd)
    : m_maxThreads(maxThreads < 1 ? 1 : maxThreads), m_idleEnd(idleEnd) {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < keptThreads && m_threads < m_maxThreads; ++i) StartThread(true);
}

CElasticTaskQueue::~CElasticTaskQueue() { shutdown(); }

// The caller holds m_mutex. The count rises only when the thread was created, and the new thread
// blocks on the mutex until the caller releases it.
void CElasticTaskQueue::StartThread(bool kept) {
    try {
        std::thread([this, kept] { Work(kept); }).detach();
        ++m_threads;
    } catch (const std::system_error&) {
        // Out of threads: the job waits for one of the running ones.
        fprintf(stderr, "tevacloud: cannot start another request thread (%zu running)\n", m_threads);
    }
}

void CElasticTaskQueue::enqueue(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(fn));
    // A thread is added only while queued jobs outnumber idle threads. With 2 idle threads and 3
    // queued jobs, one thread starts. None are added once shutdown has begun.
    if (m_idle < m_jobs.size() && m_threads < m_maxThreads && !m_stopping) StartThread(false);
    m_wake.notify_one();
}

void CElasticTaskQueue::Work(bool kept) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        // Kept threads wait without limit. Added threads wait m_idleEnd, and woken is false on
        // timeout. m_idle is raised around the wait so enqueue can see the free thread.
        bool woken = kept ? (m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); }), true)
                          : m_wake.wait_for(lock, m_idleEnd, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        // A thread leaves only when the queue is empty, so jobs queued before shutdown still run.
        if (m_jobs.empty() && (m_stopping || !woken)) break;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    if (--m_threads == 0) m_ended.notify_all();
}

void CElasticTaskQueue::shutdown() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    // The threads are detached, so this wait for the count to reach zero is the only join.
    m_ended.wait(lock, [this] { return m_threads == 0; });
}

size_t CElasticTaskQueue::Threads() {
    std::lock_guard lock(m_mutex);
    return m_threads;
}

}  // namespace tevacloud
