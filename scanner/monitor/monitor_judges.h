// The monitor's judges: the rules, the hash lists and two stages of workers. A settled path is
// judged by a fast worker with the scan's filter and rules, then examined by a deep worker at
// idle priority (decoding, the sandbox, the request-to-sink check); offline, what neither pass
// settled is listed for review once the deep worker is done with it. Rebuilt as a whole on SIGHUP.
#pragma once

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "app/scan_config.h"
#include "engine/fast_scan.h"
#include "engine/file_msg_queue.h"
#include "engine/yara_rules.h"
#include "kolt/xthread.h"

class CASyncUploadEx;

class MonitorJudges {
public:
    explicit MonitorJudges(BDSCAN_CFG* cfg) : m_cfg(cfg) {}
    ~MonitorJudges() { Stop(); }
    MonitorJudges(const MonitorJudges&) = delete;
    MonitorJudges& operator=(const MonitorJudges&) = delete;

    // Loads the rules and hash lists and starts the workers; false when the monitor cannot judge.
    bool Start(CASyncUploadEx* reporter);
    // Hands a path to the fast workers (blocks only while their queue is full).
    void Judge(const std::string& path);
    // Files handed in that the deep worker has not finished with yet.
    size_t InFlight() const { return m_inFlight.load(); }
    // Every file handed in is judged by both passes before the workers end.
    void Stop();

private:
    static void* FastWorker(void* self);
    static void* DeepWorker(void* self);
    void AfterDeepPass(const CXString& hash);
    void RenewExecBudget();

    BDSCAN_CFG* m_cfg;
    YrRules m_rules;
    BDSCAN_PARAM m_bdParam{};
    SCAN_PARAM m_scanParam{};
    CFileMsgQueue m_fastQueue;
    CFileMsgQueue m_deepQueue;
    std::vector<THREAD> m_fastWorkers;
    std::vector<THREAD> m_deepWorkers;
    std::atomic<size_t> m_inFlight{0};
    std::atomic<time_t> m_budgetSince{0};
};
