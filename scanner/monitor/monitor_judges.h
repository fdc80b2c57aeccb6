// The monitor's judges: the rules, the hash lists and two stages of workers. A settled path is
// judged by a fast worker with the scan's filter and rules, then examined by a deep worker at
// idle priority (decoding, the sandbox, the request-to-sink check). With a service, the scan's
// lookup and upload threads run for as long as the judges do and settle the suspicious contents
// first, in batches of what arrived since their last round; a content they clear goes on to the
// deep workers, as in a scan, and so does one the service gave no verdict on (it may be away). Offline, what neither pass settled is listed for review once the
// deep worker is done with it. Rebuilt as a whole on SIGHUP.
#pragma once

#include <atomic>
#include <ctime>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/scan_config.h"
#include "cloud/cloud_rounds.h"
#include "cloud/susp_hash_lookup.h"
#include "engine/deep_scan.h"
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
    // Takes a path to judge without waiting: it goes to the fast workers while their queue has
    // room, and waits in the backlog (once, however often it is given) when it has none.
    void Judge(const std::string& path);
    // Moves backlog paths to the fast workers as far as their queue has room; never waits.
    void Feed();
    size_t Backlog() const { return m_backlog.size(); }
    // Files handed to the workers that the deep worker has not finished with yet.
    size_t InFlight() const { return m_inFlight.load(); }
    // Every file handed in, the backlog included, is judged by both passes before the workers end.
    void Stop();

private:
    static void* FastWorker(void* self);
    static void* DeepWorker(void* self);
    static void OnSuspiciousLeft(const std::vector<CXString>& files, SuspiciousLeft how);
    void QueueFast(const std::string& path);
    void QueueDeep(const std::string& path, UINT cmd);
    bool StartCloudRounds();
    void StopCloudRounds();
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
    CCloudRounds m_cloud;
    bool m_cloudOn = false;
    UnresolvedSuspicious m_unresolved = UnresolvedSuspicious::Examined;
    std::atomic<size_t> m_inFlight{0};
    // Paths waiting for room in the fast queue, in arrival order; the loop's thread alone uses it.
    std::deque<std::string> m_backlog;
    std::unordered_set<std::string> m_backlogSet;
    std::atomic<time_t> m_budgetSince{0};
};
