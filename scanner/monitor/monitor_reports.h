// The monitor's per-content reports to the service: each finding is queued as it is recorded and a
// thread of its own sends them in rounds (a burst of findings of one content is one report with
// its count), so neither the event loop nor a worker waits for the network.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "engine/scan_record.h"
#include "kolt/xthread.h"

class MonitorReports {
public:
    MonitorReports() = default;
    ~MonitorReports() { Stop(); }
    MonitorReports(const MonitorReports&) = delete;
    MonitorReports& operator=(const MonitorReports&) = delete;

    bool Start();
    // Queues the finding's report; never blocks on the service. A finding to review is not reported.
    void Add(const FoundFile& found);
    // Sends what is queued, then ends the thread.
    void Stop();
    // Findings whose report was dropped because too many were waiting.
    uint64_t Dropped() const { return m_dropped; }

private:
    struct Pending {
        std::string filename;  // the first file of the content in this round
        std::string rulename;
        int yaratype = 0;
        int count = 0;
    };
    using Key = std::pair<std::string, int>;  // content hash, discovery type
    using Round = std::map<Key, Pending>;

    static void* Loop(void* self);
    Round TakeRound();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    Round m_pending;
    bool m_quit = false;
    bool m_started = false;
    std::atomic<uint64_t> m_dropped{0};
    THREAD m_thread{};
};
