// The monitor's alerts: findings are gathered as they are recorded and sent in batches, at most
// one a minute, each with every finding gathered since the last one. A thread of its own sends
// them, so neither the event loop nor a worker waits for a mail transport or a webhook.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/scan_config.h"
#include "app/scan_result.h"
#include "engine/scan_record.h"

class MonitorAlerts {
public:
    using Clock = std::chrono::steady_clock;
    // The first finding after a quiet minute waits this long for the rest of its burst.
    static constexpr std::chrono::seconds kGather{2};
    static constexpr std::chrono::seconds kMinInterval{60};
    static constexpr size_t kMaxPending = 10000;

    explicit MonitorAlerts(const BDSCAN_CFG& cfg);
    // Sends what was gathered, then ends the thread.
    ~MonitorAlerts();
    MonitorAlerts(const MonitorAlerts&) = delete;
    MonitorAlerts& operator=(const MonitorAlerts&) = delete;

    // Copies the finding into the next batch; never waits for the network.
    void Add(const FoundFile& found);

private:
    void Loop();
    void Send(BACKDOORList batch, size_t left);

    BDSCAN_CFG m_cfg;  // a copy: the monitor's own settings change on reload
    std::mutex m_mutex;
    std::condition_variable m_cv;
    BACKDOORList m_pending;
    size_t m_left = 0;  // findings past kMaxPending, named by their count only
    Clock::time_point m_firstPending{};
    Clock::time_point m_lastSent{};
    bool m_sentBefore = false;
    bool m_quit = false;
    std::thread m_thread;
};
