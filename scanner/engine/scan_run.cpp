// The scan run as a list of named steps. The main thread is the only enumerator and queue
// producer, and the only thread that starts and joins the others; the join order is what keeps
// the fast pass, the settling of its results and the deep pass apart.
#include "engine/scan_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "analysis/script_decoder.h"
#include "analysis/vul_list.h"
#include "cloud/async_upload_ex.h"
#include "cloud/cloud_settings.h"
#include "cloud/cloud_rounds.h"
#include "cloud/scan_reports.h"
#include "cloud/http_helper.h"
#include "engine/cpu_limit.h"
#include "engine/deep_scan.h"
#include "engine/exclusions.h"
#include "engine/dir_list.h"
#include "engine/fast_scan.h"
#include "engine/file_state_step.h"
#include "engine/not_scanned.h"
#include "engine/registries.h"
#include "engine/review_findings.h"
#include "engine/scan_filter.h"
#include "engine/scan_progress.h"
#include "engine/scan_record.h"
#include "engine/served_paths.h"
#include "engine/yara_rules.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"
#include "kolt/xthread.h"

namespace {
// Locations reported by "RUN ERROR @yara_main#<n>".
constexpr int kLocRulesLoad = 4142;
constexpr int kLocQueueCreate = 4188;
constexpr int kLocFastWorkers = 4229;
constexpr int kLocConfirmedThread = 4295;
constexpr int kLocDeepWorkers = 4310;
constexpr int kLocSuspResultThread = 4343;

constexpr UINT kQueueSlots = 64;
constexpr UINT kMaxWorkers = 32;
constexpr UINT kCpuLimitPercent = 30;
constexpr UINT kReporterSlots = 1024;

int RunError(int location, int code) {
    CXLog::PrintOnly(CXLog::LOG_None, "RUN ERROR @%s#%d", "yara_main", location);
    print_scanner_error(code);
    return 1;
}

// Everything the run starts, stopped and joined in one place, so that a run that fails half
// way never returns while its threads still use the rules or the queue.
struct ScanRun {
    BDSCAN_CFG* cfg;
    CDirListEx dirs;
    YrRules rules;
    BDSCAN_PARAM bdParam{};
    SCAN_PARAM scanParam{};
    std::unique_ptr<CASyncUploadEx> reporter;
    CCloudRounds cloud;
    PROCESSBAR_PARAM barParam{};
    THREAD barThread{};
    bool barStarted = false;
    std::vector<THREAD> fastWorkers;
    std::vector<THREAD> deepWorkers;
    CCpuLimitThread cpuLimit;
    CXThreadWaiter cpuWaiter;
    bool cpuStarted = false;
    CFileStateRun fileState;

    explicit ScanRun(BDSCAN_CFG* pCfg) : cfg(pCfg) {}
    ~ScanRun() { StopEverything(); }

    static void JoinAll(std::vector<THREAD>& threads) {
        for (THREAD& t : threads) thread_join(&t);
        threads.clear();
    }

    void StopWorkers() {
        if ((fastWorkers.empty() && deepWorkers.empty()) || !sg_fileq.IsCreated()) return;
        sg_fileq.NotifyQuit(XSEM_WAIT_FOREVER);
        JoinAll(fastWorkers);
        JoinAll(deepWorkers);
    }

    void StopProgress() {
        if (!barStarted) return;
        barParam.bQuit = TRUE;
        thread_join(&barThread);
        barStarted = false;
    }

    void StopCpuLimit() {
        if (!cpuStarted) return;
        cpuLimit.m_bStop = TRUE;
        cpuWaiter.WaitAll();
        sg_pCpuLimit = nullptr;
        cpuStarted = false;
    }

    void StopEverything() {
        StopWorkers();
        sg_pFileState = nullptr;
        cloud.StopAll();
        if (sg_fileq.IsCreated()) sg_fileq.Destroy();
        StopProgress();
        if (reporter) {
            reporter->NotifyQuit(XSEM_WAIT_FOREVER);
            reporter->WaitForQuit();
            reporter.reset();
        }
        StopCpuLimit();
    }
};

void PrepareTempDirectory() {
    CXString temp = GetAppPath() + "/temp";
    mkdir(temp.c_str(), 0700);
}

// What the counting walk left out and the links it followed. They are said only when the scan
// passes take the file-state cache's list instead of walking; otherwise the fast pass's walk
// says them, as it meets them.
class CountingWalkNotes {
public:
    TreeWalkObserver Observer() {
        TreeWalkObserver observer;
        observer.onSkipped = [this](const std::string& path, NotScannedReason reason) {
            m_skipped.emplace_back(path, reason);
        };
        observer.onLinkFollowed = [this](const std::string& real, const std::string& served) {
            m_followed.emplace_back(real, served);
        };
        return observer;
    }
    void Publish() const {
        for (const auto& [path, reason] : m_skipped) NoteNotScanned(path, reason);
        for (const auto& [real, served] : m_followed) RecordServedPath(real, served);
    }

private:
    std::vector<std::pair<std::string, NotScannedReason>> m_skipped;
    std::vector<std::pair<std::string, std::string>> m_followed;
};

// The counting pass. With the file-state cache in use it also settles the unchanged files, so
// a nightly scan of an unchanged tree walks it once.
void CountFiles(ScanRun& run) {
    printf("<4> Start calculating the total number of files...\n");
    CFileStateRun* state = run.fileState.Active() ? &run.fileState : nullptr;
    CountingWalkNotes notes;
    if (state) {
        run.dirs.ScanDirs([state](int dirFd, const char* name, const std::string& path) { state->PreSettle(dirFd, name, path); },
                          notes.Observer());
        state->EndCounting();
        if (state->ListKept()) notes.Publish();
    } else {
        run.dirs.ScanDirs();
    }
    g_excludedFiles = run.dirs.Counts().excludedFiles;
    g_excludedDirs = run.dirs.Counts().excludedDirs;
    g_filenum = UINT(run.dirs.GetFileCount());
    run.cfg->u64TotalFiles = run.dirs.GetFileCount();
    run.cfg->u64TotalDirs = run.dirs.GetDirCount();
    printf("\tFound %llu files, %llu directories...\n", (unsigned long long)run.cfg->u64TotalFiles,
           (unsigned long long)run.cfg->u64TotalDirs);
    if (!g_exclusions.Empty())
        printf("\tExcluded %llu files, %llu directories\n", (unsigned long long)g_excludedFiles.load(),
               (unsigned long long)g_excludedDirs.load());
    fflush(stdout);
}

void LoadHashLists() {
    CXString path = GetVulPath();
    Log("vul dir:", path);
    ReadBackDoorVulList(path.c_str(), g_vulSet, g_sWhiteList);
    if (g_vulSet.empty()) Log("Not Found Vul");
}

void PrepareDatabase() {
    logdb.InitBackDoorTable(vLastBD, g_sLastSuspFile);
    logdb.GetBackdoorManualWhiteList(g_sWhiteList);
}

// The run is complete: its findings replace the previous run's. 0, or 1 when the database
// refused (the previous findings then stay).
int PublishFindings() {
    try {
        logdb.PublishRun();
        return 0;
    } catch (const CppSQLite3Exception& e) {
        fprintf(stderr, "tevascan: the findings could not be stored: %s\n", e.errorMessage());
        return 1;
    }
}

const char* RuleLoadProblem(int code) {
    switch (code) {
        case ERROR_COULD_NOT_OPEN_FILE: return "it is missing or cannot be read";
        case ERROR_INVALID_FILE: return "it is no compiled rule file";
        case ERROR_CORRUPT_FILE: return "it is corrupt";
        case ERROR_UNSUPPORTED_FILE_VERSION: return "it was compiled by another version of the rule engine";
        case ERROR_INSUFFICIENT_MEMORY: return "not enough memory";
        default: return "the rule engine refused it";
    }
}

// 0 when loaded; otherwise the run's result. Scanning without rules would report a clean
// machine, so a rule file that does not load ends the run before anything is recorded.
int LoadRules(ScanRun& run, const CXString& rulePath) {
    YR_RULES* raw = nullptr;
    int code = yr_rules_load(rulePath.c_str(), &raw);
    if (code == ERROR_SUCCESS) {
        run.rules.reset(raw);
        return 0;
    }
    fflush(stdout);
    fprintf(stderr, "tevascan: the rule file %s cannot be loaded: %s\n", rulePath.c_str(), RuleLoadProblem(code));
    fflush(stderr);
    if (code == ERROR_INVALID_FILE) return 1;
    return RunError(kLocRulesLoad, code);
}

// The progress line redraws itself in place: only on a terminal. Elsewhere (cron mail, a log
// file, a pipe) the stage lines are the progress.
bool ProgressOnTerminal() { return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1; }

bool StartReporter(ScanRun& run) {
    run.reporter = std::make_unique<CASyncUploadEx>();
    if (!run.reporter->Create(kReporterSlots, run.cfg->nAsyncPostThreads)) {
        run.reporter.reset();
        return false;
    }
    return true;
}

void FillParams(ScanRun& run, const CXString& rulePath) {
    run.bdParam.pRules = run.rules.get();
    run.scanParam.pCfg = run.cfg;
    run.scanParam.pParam = &run.bdParam;
    run.scanParam.pAsyncObj = run.reporter.get();
    run.scanParam.pFunc = nullptr;
    snprintf(run.scanParam.szRulePath, sizeof(run.scanParam.szRulePath), "%s", rulePath.c_str());
}

void StartProgress(ScanRun& run) {
    if (StartedBySystemd()) {
        SetFindingListener(PrintFindingLine);
        return;
    }
    if (!ProgressOnTerminal()) return;
    run.barParam.bQuit = FALSE;
    run.barParam.pInfo = get_scaninfo_mapping();
    run.barStarted = create_thread(&run.barThread, processBarProc, &run.barParam) == 0;
}

bool StartWorkers(std::vector<THREAD>& threads, UINT count, THREAD_ROUTINE routine, void* param) {
    return create_threads(threads, count > kMaxWorkers ? kMaxWorkers : count, routine, param);
}

void StartCpuLimit(ScanRun& run) {
    run.cpuStarted = run.cpuLimit.Start(kCpuLimitPercent);
    if (!run.cpuStarted) return;
    sg_pCpuLimit = &run.cpuLimit;
    run.cpuWaiter.Add(&run.cpuLimit);
}

// One pass over the roots into the queue, then the quit mark and the joins.
void RunPass(ScanRun& run, std::vector<THREAD>& workers, SCAN_PASS pass) {
    ScanDirNew(run.dirs.DirList(), pass);
    sg_fileq.NotifyQuit(XSEM_WAIT_FOREVER);
    ScanRun::JoinAll(workers);
    // Readers on other connections (the result list, the reporter) see the pass's findings.
    logdb.FlushFindings();
}

// The lookup and upload threads end once the fast pass is over and their tokens are back.
void EndCloudRounds() {
    g_scanrunning = false;
    for (int i = 0; i < 3; ++i) {
        sg_semCSuspHash.Give();
        sg_semCSuspFile.Give();
    }
}

void StopProgressDisplay(ScanRun& run) {
    run.barParam.bQuit = TRUE;
    TQuorvelInfo* info = get_scaninfo_mapping();
    info->scan_file_count = info->all_file_count;
    run.StopProgress();
}

// Records queued before the quit mark are still sent; the summary goes out meanwhile.
void FinishReporter(ScanRun& run) {
    if (!run.reporter) return;
    run.reporter->NotifyQuit(XSEM_WAIT_FOREVER);
    write_scanner_finish(run.cfg);
    run.reporter->WaitForQuit();
    run.reporter.reset();
}

// The versions judging this run, and whether the cache may spare reading unchanged files. It
// opens before the counting walk, which settles what it can.
void BeginFileState(ScanRun& run, const CXString& rulePath) {
    g_filesRead = 0;
    g_deepFilesRead = 0;
    JudgeVersions versions = CurrentJudgeVersions(*run.cfg, rulePath.c_str(), GetVulPath().c_str());
    run.fileState.Begin(*run.cfg, run.dirs.DirList(), versions);
}

// The workers and the passes' walks use the cache from here on.
void StartFileState(ScanRun& run) {
    if (run.fileState.Active()) sg_pFileState = &run.fileState;
}

// Contents the cloud rounds left without a verdict are looked at again by the next run.
void NoteUnsettledContents(ScanRun& run) {
    if (!run.fileState.Active() || IsCloudOffline()) return;  // offline they are listed for review
    std::vector<std::string> md5s;
    CXCriticalSection lock(sg_semSuspHash);
    for (susp_hash_info* rec : g_allSuspHashInfo.items())
        if (rec->flag == 0) md5s.emplace_back(rec->hash.c_str());
    run.fileState.NoteUnsettledContents(std::move(md5s));
}

// The run's findings, as stored, are the verdicts of the files it judged.
void CommitFileState(ScanRun& run) {
    sg_pFileState = nullptr;
    run.fileState.SetAsideIfBroken();
    if (!run.fileState.Active()) return;
    std::vector<CachedFinding> findings;
    try {
        CppSQLite3Query q = logdb.execQuery(
            "select FilePath, BackdoorType, FileHash, YaraType, Suggest, Description, RuleName from BackdoorLog order by id");
        for (; !q.eof(); q.nextRow()) {
            CachedFinding f;
            f.path = q.getStringField(0);
            f.backdoorType = q.getIntField(1);
            f.hash = q.getStringField(2);
            f.yaraType = q.getIntField(3);
            f.suggest = q.getStringField(4);
            f.description = q.getStringField(5);
            f.ruleName = q.getStringField(6);
            findings.push_back(std::move(f));
        }
    } catch (const CppSQLite3Exception& e) {
        fprintf(stderr, "tevascan: the file-state cache is not updated, the findings cannot be read back: %s\n",
                e.errorMessage());
        return;
    }
    run.fileState.Commit(std::move(findings), run.cfg->tStartTime);
}

// What the scan could not look at, or only partly, is said, never passed over in silence.
void ReportSkipped(const ScanRun& run) {
    if (run.fileState.Active())
        printf("\tFiles read: %llu (deep pass: %llu); unchanged since the last scan, taken from the file-state cache: %llu\n",
               (unsigned long long)g_filesRead.load(), (unsigned long long)g_deepFilesRead.load(),
               (unsigned long long)run.fileState.FromCache());
    PrintNotScanned(stdout);
    if (UINT64 n = g_phpExecSkipped.load())
        printf("\tPHP files deobfuscated but not run, the execution budget of %u seconds being spent: %llu\n",
               g_phpExecBudgetSec, (unsigned long long)n);
    fflush(stdout);
}

void ReleaseRunState(ScanRun& run) {
    all_result_clear();
    run.rules.reset();
    scrdec_opr::release_scrdec();
}

// The transport is set up for the whole run, also when it ends early.
struct HttpInstall {
    HttpInstall() { CHttpHelper::Install(); }
    ~HttpInstall() { CHttpHelper::Uninstall(); }
};
}  // namespace

int yara_main(BDSCAN_CFG* pCfg, SCAN_RESULT& scanResult) {
    HttpInstall http;
    PrepareTempDirectory();
    g_runStartTime = pCfg->tStartTime;

    std::optional<CYaraLibrary> yara;  // outlives the run's rules and threads
    ScanRun run(pCfg);
    ClearNotScanned();
    ClearServedPaths();
    g_phpExecSpentMs = 0;
    g_phpExecSkipped = 0;
    run.dirs.InitDirList(run.cfg->scandirs);
    CXString rulePath = GetAppPath() + "/static.dat";
    BeginFileState(run, rulePath);
    CountFiles(run);
    // The rules load before the database starts a new run, so a run without them records nothing.
    yara.emplace();
    if (yara->Status() != ERROR_SUCCESS) return RunError(kLocRulesLoad, yara->Status());
    if (int failed = LoadRules(run, rulePath)) return failed;
    LoadHashLists();
    write_scanner_result("", BDTYPE_NONE, "", 0, "", "");
    PrepareDatabase();
    if (g_filenum == 0) return PublishFindings();
    if (!sg_fileq.Create(kQueueSlots)) return RunError(kLocQueueCreate, kErrQueueCreate);
    if (!StartReporter(run)) return 1;
    FillParams(run, rulePath);
    StartFileState(run);
    run.reporter->UploadThisHost();

    StartProgress(run);
    printf("<5> Start fast scanning webshell progress...\n\n");
    fflush(stdout);
    if (!StartWorkers(run.fastWorkers, FastScanWorkers(pCfg->nThreads), scanProc, &run.scanParam))
        return RunError(kLocFastWorkers, kErrThreadStart);
    g_scanrunning = true;
    scrdec_opr::initial_scrdec();
    if (!run.cloud.StartLookupsAndUploads(run.rules.get(), pCfg)) return 1;
    StartCpuLimit(run);

    RunPass(run, run.fastWorkers, SCAN_PASS_FAST);
    if (!run.cloud.StartConfirmedHandler()) return RunError(kLocConfirmedThread, kErrThreadStart);
    sg_fileq.Destroy();

    bool deepScan = pCfg->bEnableDeepScan;
    if (deepScan && !sg_fileq.Create(kQueueSlots)) return RunError(kLocQueueCreate, kErrQueueCreate);
    // The deep workers wait on the empty queue until the deep enumeration fills it.
    if (deepScan && !StartWorkers(run.deepWorkers, pCfg->nDeepScanThreads, deepScanProc, &run.scanParam))
        return RunError(kLocDeepWorkers, kErrThreadStart);
    EndCloudRounds();
    run.cloud.JoinLookupsUploadsConfirmed();
    if (!run.cloud.StartSuspiciousHandler(run.reporter.get()))
        return RunError(kLocSuspResultThread, kErrThreadStart);

    if (deepScan) {
        printf(" <6> Start deep scanning webshell progress...\n\n");
        fflush(stdout);
        // The deep pass enumerates only for workers that consume the queue.
        if (!run.deepWorkers.empty()) RunPass(run, run.deepWorkers, SCAN_PASS_DEEP);
        sg_fileq.Destroy();
        printf("<7> Start showing scanning results\n\n");
    } else {
        printf("<6> Start showing scanning results\n\n");
    }
    fflush(stdout);
    run.cloud.JoinSuspiciousHandler();
    // With a service, its verdicts settle the suspicious files; without one they are listed.
    if (IsCloudOffline()) RecordFindingsToReview();
    logdb.FlushFindings();
    NoteUnsettledContents(run);

    StopProgressDisplay(run);
    ReportSkipped(run);
    FinishReporter(run);
    ReleaseRunState(run);
    run.StopCpuLimit();
    scanResult.nTotalFile = g_filenum;
    if (int failed = PublishFindings()) return failed;
    CommitFileState(run);
    return 0;
}
