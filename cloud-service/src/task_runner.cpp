// CTaskRunner: worker threads that claim tasks from the database and judge their members.
#include "task_runner.h"

#include <chrono>
#include <cstdio>

#include "access.h"

namespace tevacloud {

namespace {

// How often an idle worker looks for tasks stored by other nodes or left by a dead one.
constexpr auto kIdleLook = std::chrono::seconds(1);

std::string NewNodeId() { return RandomHex(8); }

}  // namespace

CTaskRunner::CTaskRunner(CStorage& storage, CSampleJudge& judge)
    : m_storage(storage), m_judge(judge), m_node(NewNodeId()) {}

void CTaskRunner::Start(unsigned workers, int64_t leaseSeconds) {
    m_leaseSeconds = leaseSeconds;
    for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

void CTaskRunner::Wake() {
    {
        std::lock_guard lock(m_mutex);
        ++m_pendingWakes;
    }
    m_wake.notify_one();
}

void CTaskRunner::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_workers.empty()) return;
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    if (!m_workers.empty()) m_storage.ReleaseTasks(m_node);
    m_workers.clear();
}

bool CTaskRunner::Stopping() {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void CTaskRunner::WorkerLoop() {
    while (!Stopping()) {
        std::optional<std::string> tid = m_storage.ClaimTask(m_node, m_leaseSeconds);
        if (tid) {
            try {
                RunTask(*tid);
            } catch (const std::exception& e) {
                fprintf(stderr, "tevacloud: analysis of a task failed: %s\n", e.what());
            }
            continue;
        }
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, kIdleLook, [this] { return m_stopping || m_pendingWakes > 0; });
        if (m_pendingWakes > 0) --m_pendingWakes;
    }
}

void CTaskRunner::RunTask(const std::string& tid) {
    for (const std::string& hash : m_storage.TaskMembers(tid)) {
        // A stop leaves the task unfinished; the lease given back lets another node take it.
        if (Stopping()) return;
        m_judge.Judge(hash);
        // A task that is no longer this node's (its lease ran out and another took it) is
        // left to the other.
        if (!m_storage.RenewLease(tid, m_node, m_leaseSeconds)) return;
    }
    m_storage.SetTaskDone(tid);
}

}  // namespace tevacloud
