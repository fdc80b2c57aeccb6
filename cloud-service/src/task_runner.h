// Analysis of uploaded tasks off the request threads: an upload is answered at once and its
// members are judged here; a task becomes done when every member has a verdict. Workers take
// tasks from the database with a lease, so nodes sharing one database analyse each task once,
// and a task whose node died (its lease ran out) or stopped is taken up by another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "judge.h"
#include "storage.h"

namespace tevacloud {

class CTaskRunner {
public:
    CTaskRunner(CStorage& storage, CSampleJudge& judge);
    ~CTaskRunner() { Stop(); }
    CTaskRunner(const CTaskRunner&) = delete;
    CTaskRunner& operator=(const CTaskRunner&) = delete;

    // leaseSeconds: how long a claimed task stays this node's without news from it.
    void Start(unsigned workers, int64_t leaseSeconds);
    // A task was stored: wakes a worker at once instead of at its next look.
    void Wake();
    // Lets the current members finish, gives the unfinished tasks back and joins the workers.
    void Stop();
    const std::string& NodeId() const { return m_node; }

private:
    void WorkerLoop();
    void RunTask(const std::string& tid);
    bool Stopping();

    CStorage& m_storage;
    CSampleJudge& m_judge;
    std::string m_node;
    int64_t m_leaseSeconds = 60;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    unsigned m_pendingWakes = 0;
    std::vector<std::thread> m_workers;
    bool m_stopping = false;
};

}  // namespace tevacloud
