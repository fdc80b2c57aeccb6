// The monitor's two worker stages and their queues.
#include "monitor/monitor_judges.h"

#include <cerrno>
#include <cstdio>

#include "analysis/file_name.h"
#include "analysis/vul_list.h"
#include "cloud/cloud_settings.h"
#include "cloud/result_handlers.h"
#include "cloud/susp_hash_lookup.h"
#include "engine/cpu_limit.h"
#include "engine/deep_scan.h"
#include "engine/registries.h"
#include "engine/review_findings.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"

namespace {
// The fast queue takes a burst of settled paths without holding up the event loop; the deep
// queue holds what the slower deep stage has not reached yet.
constexpr unsigned kFastQueueSlots = 256;
constexpr unsigned kDeepQueueSlots = 256;
constexpr unsigned kMaxWorkers = 32;
// Contents examined without a finding are remembered so a file rewritten with the same bytes
// is not decoded again; past this many the memory is dropped and built up anew.
constexpr size_t kMaxDiscardedContents = 100000;
// The sandbox's time budget of a scan holds for each hour of monitoring.
constexpr time_t kExecBudgetPeriodSec = 3600;

unsigned Clamp(UINT count) { return count < 1 ? 1 : count > kMaxWorkers ? kMaxWorkers : unsigned(count); }

void EndStage(CFileMsgQueue& queue, std::vector<THREAD>& threads) {
    if (!queue.IsCreated()) return;
    if (!threads.empty()) queue.NotifyQuit(XSEM_WAIT_FOREVER);
    for (THREAD& t : threads) thread_join(&t);
    threads.clear();
    queue.Destroy();
}

// The deep stage's command for a file the cloud rounds let go without a verdict: examined even
// though its suspicious content is unresolved.
constexpr UINT kCmdDeepUnresolved = 100;

// The judges the cloud rounds hand the contents they let go to; one at a time.
std::atomic<MonitorJudges*> s_cloudJudges{nullptr};

void LoadHashLists() {
    g_vulSet.clear();
    g_sWhiteList.clear();
    ReadBackDoorVulList(GetVulPath().c_str(), g_vulSet, g_sWhiteList);
    logdb.GetBackdoorManualWhiteList(g_sWhiteList);
}
}  // namespace

bool MonitorJudges::Start(CASyncUploadEx* reporter) {
    LoadHashLists();
    // New rules may find what the old ones let pass.
    ForgetDiscardedContents();
    YR_RULES* raw = nullptr;
    if (yr_rules_load((GetAppPath() + "/static.dat").c_str(), &raw) != ERROR_SUCCESS) {
        fprintf(stderr, "tevascan: cannot load the rules %s/static.dat\n", GetAppPath().c_str());
        return false;
    }
    m_rules.reset(raw);
    m_bdParam.pRules = raw;
    m_scanParam.pCfg = m_cfg;
    m_scanParam.pParam = &m_bdParam;
    m_scanParam.pAsyncObj = reporter;
    m_budgetSince = time(nullptr);
    g_phpExecSpentMs = 0;
    if (!m_fastQueue.Create(kFastQueueSlots) || !m_deepQueue.Create(kDeepQueueSlots)) return false;
    // With a service, the deep pass waits for the cloud rounds' verdict on a suspicious content.
    m_unresolved = IsCloudOffline() ? UnresolvedSuspicious::Examined : UnresolvedSuspicious::Settled;
    return create_threads(m_deepWorkers, Clamp(m_cfg->nDeepScanThreads), DeepWorker, this) &&
           StartCloudRounds() && create_threads(m_fastWorkers, Clamp(m_cfg->nThreads), FastWorker, this);
}

bool MonitorJudges::StartCloudRounds() {
    if (IsCloudOffline()) return true;
    s_cloudJudges = this;
    SetSuspiciousLeftListener(OnSuspiciousLeft);
    g_scanrunning = true;
    m_cloudOn = true;
    return m_cloud.StartLookupsAndUploads(m_rules.get(), m_cfg);
}

// Ends the rounds once what they claimed is settled; a content cleared meanwhile still reaches
// the deep workers, which end after them.
void MonitorJudges::StopCloudRounds() {
    if (!m_cloudOn) return;
    m_cloud.StopAll();
    SetSuspiciousLeftListener(nullptr);
    s_cloudJudges = nullptr;
    m_cloudOn = false;
}

void MonitorJudges::OnSuspiciousLeft(const std::vector<CXString>& files, SuspiciousLeft how) {
    MonitorJudges* judges = s_cloudJudges.load();
    if (!judges) return;
    UINT cmd = how == SuspiciousLeft::NoVerdict ? kCmdDeepUnresolved : FILEQUEUE_CMD_SCAN;
    for (const CXString& file : files) judges->QueueDeep(file.c_str(), cmd);
}

void MonitorJudges::QueueDeep(const std::string& path, UINT cmd) {
    ++m_inFlight;
    m_deepQueue.Push(MakeFileScanMsg(path.c_str(), cmd));
}

void MonitorJudges::Judge(const std::string& path) {
    if (m_backlogSet.insert(path).second) m_backlog.push_back(path);
    Feed();
}

// Every file handed to the workers counts until the deep stage is done with it, so fewer than
// kFastQueueSlots in flight means a free slot: the push does not wait.
void MonitorJudges::Feed() {
    while (!m_backlog.empty() && m_fastQueue.IsCreated() && m_inFlight.load() < kFastQueueSlots) {
        std::string path = std::move(m_backlog.front());
        m_backlog.pop_front();
        m_backlogSet.erase(path);
        QueueFast(path);
    }
}

void MonitorJudges::QueueFast(const std::string& path) {
    ++m_inFlight;
    m_fastQueue.Push(MakeFileScanMsg(path.c_str(), FILEQUEUE_CMD_FILTER_SCAN));
}

void MonitorJudges::Stop() {
    if (m_fastQueue.IsCreated() && !m_fastWorkers.empty()) {
        for (const std::string& path : m_backlog) QueueFast(path);
        m_backlog.clear();
        m_backlogSet.clear();
    }
    EndStage(m_fastQueue, m_fastWorkers);
    StopCloudRounds();
    EndStage(m_deepQueue, m_deepWorkers);
    logdb.FlushFindings();
    m_rules.reset();
}

void* MonitorJudges::FastWorker(void* self) {
    auto* judges = static_cast<MonitorJudges*>(self);
    CFastScanner scanner(judges->m_scanParam);
    FILEQUEUE_MSG msg;
    while (judges->m_fastQueue.Pop(&msg)) {
        std::string path = TakeMsgPath(msg);
        if (scanner.Ready()) scanner.Scan(path, FILEQUEUE_CMD_FILTER_SCAN);
        // A fragment is kept for cutting as the end of a scan keeps it.
        SettleOneShots();
        // The deep stage starts from what the fast pass left in the registries.
        judges->QueueDeep(path, FILEQUEUE_CMD_SCAN);
        --judges->m_inFlight;
    }
    return nullptr;
}

void* MonitorJudges::DeepWorker(void* self) {
    auto* judges = static_cast<MonitorJudges*>(self);
    CDeepExaminer examiner(judges->m_scanParam, judges->m_unresolved);
    bool deep = judges->m_cfg->bEnableDeepScan && examiner.Ready();
    if (!RunAtIdlePriority()) XLOG_PRINT(CXLog::LOG_Debug, "deep worker keeps its priority (errno %d)", errno);
    FILEQUEUE_MSG msg;
    while (judges->m_deepQueue.Pop(&msg)) {
        std::string path = TakeMsgPath(msg);
        judges->RenewExecBudget();
        CXString hash;
        if (deep)
            hash = msg.nCmd == kCmdDeepUnresolved ? examiner.Examine(path, false, UnresolvedSuspicious::Examined)
                                                  : examiner.Examine(path, false);
        else
            fileoperator.GetFileHash(path.c_str(), hash, false);
        judges->AfterDeepPass(hash);
        --judges->m_inFlight;
    }
    return nullptr;
}

void MonitorJudges::AfterDeepPass(const CXString& hash) {
    // Offline nothing else settles a suspicious-only match: it is listed for review.
    if (!hash.empty() && IsCloudOffline()) RecordNewFindingsToReviewOf(hash);
    if (DiscardedContentCount() > kMaxDiscardedContents) ForgetDiscardedContents();
}

void MonitorJudges::RenewExecBudget() {
    time_t now = time(nullptr);
    time_t since = m_budgetSince.load();
    if (now - since < kExecBudgetPeriodSec) return;
    if (m_budgetSince.compare_exchange_strong(since, now)) g_phpExecSpentMs = 0;
}
