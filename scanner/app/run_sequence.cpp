// The run sequence. RunScanner lists the steps in their order; each step is one named function
// or one call, so a module joins the run with a one-line change here.
#include "app/run_sequence.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <optional>

#include "app/arguments.h"
#include "app/colorprint.h"
#include "app/json_report.h"
#include "app/profiles.h"
#include "cloud/feature_update.h"
#include "cloud/scan_reports.h"
#include "engine/exclusions.h"
#include "engine/scan_run.h"
#include "monitor/monitor_run.h"
#include "store/log_sqlite.h"
#include "app/version.h"
#include "discovery/detect_mode.h"
#include "discovery/web_server_detector.h"
#include "kolt/xfile.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"
#include "kolt/xsocket.h"
#include "kolt/xthread.h"

namespace {

// A step that ends the run gives the exit status; an empty value lets the run go on.
using StepOutcome = std::optional<int>;

// 1. Only errors and warnings are printed at this level; debug traces stay silent.
void SetDebugLevelAndPrintBanner() {
    CXLog::m_snDefaultDbgLevel = CXLog::LOG_Warning;
    PrintBanner();
}

// 3. Reaping of ended children, the parent watchdog, the environment's locale.
void InstallChildHandling() {
    CXSocket::Init();
    CXProcess::Init();
    CXProcess::InitProcessAttached();
    setlocale(LC_ALL, "");
}

// 7. The list file has not been read yet, so this counts an empty list.
void ShowListFileCount(RunContext& ctx) {
    if (ctx.cfg.nScanMode == SCANMODE_LISTFILE) showFileCount(ctx.cfg.scandirs);
}

// 8. A missing data file is reported; where it is used decides what follows.
void CheckDataFiles() {
    CColorPrint print;
    print.Printf(CColorPrint::ColorText_White, "<1> Start checking configure files...\n");
    CXString appPath = GetAppPath();
    for (const char* name : kDataFiles) {
        CXString path = appPath + "/" + name;
        if (CXFilePath::IsFilePathExist(path.c_str())) continue;
        print.Printf("Checking [%s]\t", path.c_str());
        print.Printf(CColorPrint::ColorText_Red, "FAILED\n");
    }
}

// 11. The web roots by mode: detection (modes 1 and 4), the list file (mode 3), or the -b
// directories already in the list (mode 2).
StepOutcome ObtainWebRoots(RunContext& ctx) {
    switch (ctx.cfg.nScanMode) {
        case SCANMODE_AUTO:
        case SCANMODE_DETECT_ONLY:
            // A failed detection has been reported; the run ends with status 0.
            if (!DetectWebRoots(&ctx.cfg)) return 0;
            break;
        case SCANMODE_LISTFILE:
            readWebPathFromUser(&ctx.cfg);
            break;
        default:
            break;
    }
    return std::nullopt;
}

// 12. Each root loses one trailing '/'; roots that do not exist are reported and kept. A regular
// file named by the operator is a root of its own.
void CheckWebRoots(RunContext& ctx) {
    CColorPrint print;
    print.Printf(CColorPrint::ColorText_White, "<3> Start checking website path list:\n");
    UINT index = 0;
    for (CXString& dir : ctx.cfg.scandirs) {
        ++index;
        BOOL exists = CWebServerDectector::CheckPath(dir) ||
                      (ctx.cfg.nScanMode != SCANMODE_AUTO && CXFilePath::IsPathFile(dir.c_str()));
        print.Printf("\t[%u] checking(", index);
        print.Printf(CColorPrint::ColorText_Green, "%s", dir.c_str());
        print.Printf(")");
        if (exists)
            print.Printf(CColorPrint::ColorText_Green, "\t\t %s\n", "OK");
        else
            print.Printf(CColorPrint::ColorText_Red, "\t\t %s\n", "FAILED");
    }
}

// 13.
int FinishDetectOnly(const RunContext& ctx) {
    CColorPrint().Printf(CColorPrint::ColorBg_Green, "\n\tDetect webserver path mode, finished\n");
    return ctx.cfg.bRootsIncomplete ? 2 : 0;
}

// 14.
int QuitWithoutWebRoots() {
    CColorPrint().Printf(CColorPrint::ColorText_Red, "Not found website path, program quit.\n");
    return -1;
}

// 15. Another scan holds the lock, or it cannot be taken safely: said on stderr, status 2.
StepOutcome TakeSingleInstanceLock(RunContext& ctx) {
    ctx.lock = std::make_unique<CSingletonAppliaion>(kSingleInstanceKey, ScanLockDirectory(GetAppPath()));
    if (ctx.lock->Verify()) return std::nullopt;
    fflush(stdout);
    if (ctx.lock->State() == CSingletonAppliaionObj::LOCK_BUSY) {
        if (ctx.lock->Holder() > 0)
            fprintf(stderr, "tevascan: another scan is running (process %lld holds %s); nothing was scanned\n",
                    static_cast<long long>(ctx.lock->Holder()), ctx.lock->Path().c_str());
        else
            fprintf(stderr, "tevascan: another scan is running (it holds %s); nothing was scanned\n",
                    ctx.lock->Path().c_str());
    } else {
        fprintf(stderr, "tevascan: cannot take the scan lock %s: %s; nothing was scanned\n", ctx.lock->Path().c_str(),
                ctx.lock->Problem().c_str());
    }
    ctx.lock.reset();
    return 2;
}

// 15m. Monitor mode takes its own lock (one monitor at a time) and runs until it is stopped.
int RunMonitorMode(RunContext& ctx) {
    ctx.lock = std::make_unique<CSingletonAppliaion>(kMonitorInstanceKey, ScanLockDirectory(GetAppPath()));
    if (!ctx.lock->Verify()) {
        fflush(stdout);
        if (ctx.lock->State() == CSingletonAppliaionObj::LOCK_BUSY)
            fprintf(stderr, "tevascan: another monitor is running (it holds %s)\n", ctx.lock->Path().c_str());
        else
            fprintf(stderr, "tevascan: cannot take the monitor lock %s: %s\n", ctx.lock->Path().c_str(),
                    ctx.lock->Problem().c_str());
        return 2;
    }
    return RunMonitor(&ctx.cfg);
}

// 18.
void WaitAndStampEnd(RunContext& ctx) {
    CXThread::Sleep(1000);
    ctx.cfg.tEndTime = time(nullptr);
}

// -j: every finding of the run as it stands after the cleaning question. A report that cannot
// be written is said on stderr and the run ends with status 2.
StepOutcome WriteJsonReport(const RunContext& ctx) {
    if (ctx.cfg.jsonReportPath.empty()) return std::nullopt;
    BACKDOORList findings;
    std::string error;
    if (!getAllFindings(findings, CLogSQLite::GetDbPath().c_str())) {
        error = "the findings could not be read";
    } else if (WriteReportFile(ctx.cfg.jsonReportPath, BuildJsonReport(ctx.cfg, ctx.result, findings), error)) {
        return std::nullopt;
    }
    fprintf(stderr, "cannot write the JSON report %s: %s\n", ctx.cfg.jsonReportPath.c_str(), error.c_str());
    return 2;
}

// The profile's exclusions first, then those of the command line.
void ApplyExclusions(const RunContext& ctx) {
    g_exclusions = PathExclusions();
    g_exclusions.AddList(ctx.cfg.profileExcludes);
    for (const std::string& glob : ctx.cfg.excludeGlobs) g_exclusions.Add(glob);
}

// 20.
void FillResultRecord(RunContext& ctx) {
    ctx.result.tLastScanned = ctx.cfg.tLastTime;
    ctx.result.nSanMode = ctx.cfg.nScanMode;
    ctx.result.nTimeCost = static_cast<UINT>(ctx.cfg.tEndTime - ctx.cfg.tStartTime);
}

// 10. The rule file and the hash list are brought up to date, unless only detecting.
void UpdateFeatureLibrary(const RunContext& ctx) {
    if (ctx.cfg.nScanMode == SCANMODE_DETECT_ONLY) return;
    printf("\tupdate back door feature library...");
    fflush(stdout);
    UpdateBdScanFeatureLib();
    printf("\tdone \n");
    fflush(stdout);
}

}  // namespace

CXString ScanLockDirectory(const CXString& programDir) { return geteuid() == 0 ? CXString(kRootLockDir) : programDir; }

int RunScanner(int argc, char** argv) {
    SetDebugLevelAndPrintBanner();                          // 1
    FillVersionTable();                                     // 2
    InstallChildHandling();                                 // 3
    RunContext ctx;                                         // 4
    if (!InitBdScan(&ctx.cfg)) return -1;                   // 5
    if (!handleArguments(argc, argv, &ctx.cfg)) return ctx.cfg.oneShotStatus;  // 6
    ShowListFileCount(ctx);                                 // 7
    CheckDataFiles();                                       // 8
    GetBeginningProfiles(&ctx.cfg);                         // 9
    UpdateFeatureLibrary(ctx);                              // 10
    if (StepOutcome end = ObtainWebRoots(ctx)) return *end;  // 11
    CheckWebRoots(ctx);                                     // 12
    if (ctx.cfg.nScanMode == SCANMODE_DETECT_ONLY) return FinishDetectOnly(ctx);  // 13
    if (ctx.cfg.scandirs.IsEmpty()) return QuitWithoutWebRoots();              // 14
    if (ctx.cfg.bMonitor) return RunMonitorMode(ctx);      // 15m
    if (StepOutcome end = TakeSingleInstanceLock(ctx)) return *end;  // 15
    ReadOnLineConfig(&ctx.cfg);                             // 16
    ApplyExclusions(ctx);
    yara_main(&ctx.cfg, ctx.result);                        // 17
    WaitAndStampEnd(ctx);                                   // 18
    write_scanner_finish(&ctx.cfg);                         // 19
    SaveLastScanTime(&ctx.cfg);
    FillResultRecord(ctx);                                  // 20
    getBackDoorList(ctx.result.list, CLogSQLite::GetDbPath().c_str());  // 21
    ctx.result.listClean = selectCleanable(ctx.result.list);           // 22
    showScanResult(&ctx.cfg, ctx.result);                               // 23
    if (StepOutcome end = WriteJsonReport(ctx)) return *end;
    return ctx.cfg.bRootsIncomplete ? 2 : 0;                // 24: the lock goes with ctx
}
