// The request threads of the server. The HTTP library serves each connection on one thread from
// its first byte to its close, so a fixed pool is held by as many slow or silent connections as
// it has threads. This pool keeps a few threads and adds more while every one is busy, up to a
// large bound; an added thread ends after it has been idle for a while.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tevacloud {

class CElasticTaskQueue : public httplib::TaskQueue {
public:
    CElasticTaskQueue(size_t keptThreads, size_t maxThreads, std::chrono::milliseconds idleEnd);
    ~CElasticTaskQueue() override;

    void enqueue(std::function<void()> fn) override;
    // Lets the queued jobs finish, then waits for every thread to end.
    void shutdown() override;

    // Threads alive now (for tests and figures).
    size_t Threads();

private:
    void StartThread(bool kept);
    void Work(bool kept);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    std::deque<std::function<void()>> m_jobs;
    size_t m_threads = 0;
    size_t m_idle = 0;
    bool m_stopping = false;
    const size_t m_maxThreads;
    const std::chrono::milliseconds m_idleEnd;
};

}  // namespace tevacloud
