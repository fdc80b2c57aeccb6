// Analysis of uploaded tasks off the request threads: an upload is answered at once and its
// members are judged here; a task becomes done when every member has a verdict. Tasks left
// unfinished by a stopped service are taken up again when it starts.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "judge.h"
#include "storage.h"

namespace tevacloud {

class CTaskRunner {
public:
    CTaskRunner(CStorage& storage, CSampleJudge& judge) : m_storage(storage), m_judge(judge) {}
    ~CTaskRunner() { Stop(); }
    CTaskRunner(const CTaskRunner&) = delete;
    CTaskRunner& operator=(const CTaskRunner&) = delete;

    // Queues the unfinished tasks of the database and starts the workers.
    void Start(unsigned workers);
    void Enqueue(const std::string& tid);
    // Lets the current tasks finish, then joins the workers; queued tasks stay unfinished in
    // the database for the next start.
    void Stop();

private:
    void WorkerLoop();
    void RunTask(const std::string& tid);

    CStorage& m_storage;
    CSampleJudge& m_judge;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    std::vector<std::thread> m_workers;
    bool m_stopping = false;
};

}  // namespace tevacloud
