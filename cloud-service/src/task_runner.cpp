// CTaskRunner: worker threads that judge the members of uploaded tasks.
#include "task_runner.h"

#include <cstdio>

namespace tevacloud {

void CTaskRunner::Start(unsigned workers) {
    {
        std::lock_guard lock(m_mutex);
        for (std::string& tid : m_storage.PendingTasks()) m_queue.push_back(std::move(tid));
    }
    for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

void CTaskRunner::Enqueue(const std::string& tid) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(tid);
    }
    m_wake.notify_one();
}

void CTaskRunner::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
}

void CTaskRunner::WorkerLoop() {
    for (;;) {
        std::string tid;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            tid = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            RunTask(tid);
        } catch (const std::exception& e) {
            fprintf(stderr, "tevacloud: analysis of a task failed: %s\n", e.what());
        }
    }
}

void CTaskRunner::RunTask(const std::string& tid) {
    if (m_storage.TaskDone(tid).value_or(true)) return;
    for (const std::string& hash : m_storage.TaskMembers(tid)) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;  // left unfinished; taken up again at the next start
        }
        m_judge.Judge(hash);
    }
    m_storage.SetTaskDone(tid);
}

}  // namespace tevacloud
