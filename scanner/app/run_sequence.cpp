// The run sequence. RunScanner lists the steps in their order; each step is one named function
// or one call, so a module joins the run with a one-line change here.
#include "app/run_sequence.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/arguments.h"
#include "app/colorprint.h"
#include "app/exit_status.h"
#include "app/findings_alert.h"
#include "app/json_report.h"
#include "app/profiles.h"
#include "cloud/cloud_settings.h"
#include "cloud/feature_update.h"
#include "cloud/scan_reports.h"
#include "engine/exclusions.h"
#include "engine/not_scanned.h"
#include "engine/scan_run.h"
#include "monitor/monitor_run.h"
#include "store/log_sqlite.h"
#include "app/version.h"
#include "discovery/detect_mode.h"
#include "discovery/web_server_detector.h"
#include "kolt/xescape.h"
#include "kolt/xfile.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"
#include "kolt/xsocket.h"
#include "kolt/xthread.h"

namespace {

// A step that ends the run gives the exit status; an empty value lets the run go on.
using StepOutcome = std::optional<int>;

// 1. Only errors and warnings are printed at this level; debug traces stay silent. Colours
// only reach a terminal: cron mail and log files get plain text.
void SetDebugLevelAndPrintBanner() {
    CXLog::m_snDefaultDbgLevel = CXLog::LOG_Warning;
    CColorPrint::UseColours(isatty(STDOUT_FILENO) == 1);
    PrintBanner();
}

// 3. Reaping of ended children, the environment's locale, and the process that started the
// program (for the watchdog, which may start later).
void InstallChildHandling(RunContext& ctx) {
    CXSocket::Init();
    CXProcess::Init();
    setlocale(LC_ALL, "");
    ctx.startParent = getppid();
}

// 9b. The parent watchdog ends the program once the process that started it is gone; that
// would cut short every scan started with nohup, from cron or from a service manager, so it
// only runs where the local profile asks for it.
void StartWatchdogWhenAsked(const RunContext& ctx) {
    if (ctx.cfg.bParentWatchdog) CXProcess::InitProcessAttached(ctx.startParent);
}

// One error line on stderr, after whatever the console already shows.
__attribute__((format(printf, 1, 2))) void SayError(const char* fmt, ...) {
    fflush(stdout);
    fprintf(stderr, "tevascan: ");
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    fflush(stderr);
}

// An export that cannot be written is known before the scan, not after it. The export is
// written as a new file beside its name and renamed over it, so that is what is tried here:
// whatever the name holds (a planted link included) is neither opened nor changed.
StepOutcome CheckExportWritable(const BDSCAN_CFG& cfg) {
    if (!cfg.bOutPutTxt || cfg.szOutTxtName[0] == '\0') return std::nullopt;
    CXString path = ExportPathOf(cfg.szOutTxtName);
    std::string probe = std::string(path) + ".XXXXXX";
    int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        SayError("cannot write the export %s: %s", EscapeControls(path.c_str()).c_str(), strerror(errno));
        return kExitError;
    }
    close(fd);
    unlink(probe.c_str());
    return std::nullopt;
}

// 7. The list file has not been read yet, so this counts an empty list.
void ShowListFileCount(RunContext& ctx) {
    if (ctx.cfg.nScanMode == SCANMODE_LISTFILE) showFileCount(ctx.cfg.scandirs);
}

// 8. A missing data file is reported; where it is used decides what follows. Offline the
// online profile is never fetched, so its absence is no failure.
void CheckDataFiles() {
    CColorPrint print;
    print.Printf(CColorPrint::ColorText_White, "<1> Start checking configure files...\n");
    CXString appPath = GetAppPath();
    for (const char* name : kDataFiles) {
        CXString path = appPath + "/" + name;
        if (CXFilePath::IsFilePathExist(path.c_str())) continue;
        if (strcmp(name, kOnlineProfileName) == 0 && IsCloudOffline()) continue;
        print.Printf("Checking [%s]\t", path.c_str());
        print.Printf(CColorPrint::ColorText_Red, "FAILED\n");
    }
}

// The profiles hold the service's token and the installed versions; an older version left them
// readable to all. The findings database is made private where it is opened.
void MakeWorkingFilesPrivate() {
    for (const char* name : {"pmx.conf", kOnlineProfileName, "update.ver"})
        XMakePrivateFile((GetAppPath() + "/" + name).c_str(), false);
}

// 11. The web roots by mode: detection (modes 1 and 4), the list file (mode 3), or the -b
// directories already in the list (mode 2).
StepOutcome ObtainWebRoots(RunContext& ctx) {
    switch (ctx.cfg.nScanMode) {
        case SCANMODE_AUTO:
        case SCANMODE_DETECT_ONLY:
            // A failed detection has been reported on the console.
            if (!DetectWebRoots(&ctx.cfg)) {
                SayError("no web server and no web root was found");
                return kExitError;
            }
            break;
        case SCANMODE_LISTFILE:
            if (!readWebPathFromUser(&ctx.cfg)) {
                SayError("cannot read the list file %s: %s", ctx.cfg.szInScanConf, strerror(errno));
                return kExitError;
            }
            break;
        default:
            break;
    }
    return std::nullopt;
}

// Why a web root cannot be scanned; empty when it can. A regular file is a root of its own when
// the operator named it.
std::string RootProblem(const CXString& dir, bool fileAllowed) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return errno == ENOENT ? "does not exist" : std::string("cannot be read: ") + strerror(errno);
    if (fileAllowed && S_ISREG(st.st_mode)) {
        int fd = open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return std::string("cannot be read: ") + strerror(errno);
        close(fd);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return fileAllowed ? "is neither a directory nor a regular file" : "is not a directory";
    DIR* d = opendir(dir.c_str());
    if (!d) return std::string("cannot be read: ") + strerror(errno);
    closedir(d);
    return {};
}

// " (line N of LIST)" for a root read from the -f list, so the operator finds the line to fix.
std::string ListLine(const BDSCAN_CFG& cfg, UINT index) {
    if (cfg.nScanMode != SCANMODE_LISTFILE || index == 0 || index > cfg.scandirLines.size()) return {};
    return " (line " + std::to_string(cfg.scandirLines[index - 1]) + " of " +
           EscapeControls(cfg.szInScanConf) + ")";
}

// 12. Each root loses one trailing '/'. A root that cannot be scanned is reported beside its
// FAILED line. Roots the operator named (-b, -f) must all be usable, or the run ends: a partial
// scan would pass for a complete one; a regular file among them is a root of its own. Roots
// found by detection that cannot be used are dropped.
StepOutcome CheckWebRoots(RunContext& ctx) {
    CColorPrint print;
    print.Printf(CColorPrint::ColorText_White, "<3> Start checking website path list:\n");
    UINT index = 0;
    bool failed = false;
    CXStringList usable;
    for (CXString& dir : ctx.cfg.scandirs) {
        ++index;
        std::string where = ListLine(ctx.cfg, index);
        CWebServerDectector::CheckPath(dir);
        std::string problem = dir.empty() ? "is empty" : RootProblem(dir, ctx.cfg.nScanMode != SCANMODE_AUTO);
        print.Printf("\t[%u] checking(", index);
        print.Printf(CColorPrint::ColorText_Green, "%s", dir.c_str());
        print.Printf(")");
        if (problem.empty()) {
            print.Printf(CColorPrint::ColorText_Green, "\t\t %s\n", "OK");
            usable.AddTail(dir);
            continue;
        }
        print.Printf(CColorPrint::ColorText_Red, "\t\t %s\n", "FAILED");
        fflush(stdout);
        SayError("web root %s%s %s", EscapeControls(dir.c_str()).c_str(), where.c_str(), problem.c_str());
        failed = true;
    }
    fflush(stdout);
    bool named = ctx.cfg.nScanMode == SCANMODE_DIRS || ctx.cfg.nScanMode == SCANMODE_LISTFILE;
    if (failed && named) return kExitError;
    if (ctx.cfg.nScanMode != SCANMODE_DETECT_ONLY) ctx.cfg.scandirs = usable;
    return std::nullopt;
}

// 13.
int FinishDetectOnly(const RunContext& ctx) {
    CColorPrint().Printf(CColorPrint::ColorBg_Green, "\n\tDetect webserver path mode, finished\n");
    return ctx.cfg.bRootsIncomplete ? kExitError : kExitClean;
}

// 14.
int QuitWithoutWebRoots() {
    CColorPrint().Printf(CColorPrint::ColorText_Red, "Not found website path, program quit.\n");
    fflush(stdout);
    SayError("no web root to scan");
    return kExitError;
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
    return kExitError;
}

// 17. A scan that could not run to its end has been reported; the findings of the last
// complete run stay in the database.
StepOutcome RunScan(RunContext& ctx) {
    if (yara_main(&ctx.cfg, ctx.result) == 0) return std::nullopt;
    fflush(stdout);
    SayError("the scan did not complete; the findings of the previous complete scan are kept");
    return kExitError;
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
        return kExitError;
    }
    UpdateFeatureLibrary(ctx);
    return RunMonitor(&ctx.cfg);
}

// 18. The end is stamped as soon as the workers are done: a pause here only lengthened every run
// (the cost time may now read 0 seconds for a small tree).
void StampEnd(RunContext& ctx) { ctx.cfg.tEndTime = time(nullptr); }

// -j: every finding of the run as it stands after the cleaning question. A report that cannot
// be written is said on stderr and the run ends with status 2.
StepOutcome WriteJsonReport(const RunContext& ctx) {
    if (ctx.cfg.jsonReportPath.empty()) return std::nullopt;
    BACKDOORList findings;
    std::string error;
    if (!getAllFindings(findings, CLogSQLite::GetDbPath().c_str())) {
        error = "the findings could not be read";
    } else if (WriteReportFile(ctx.cfg.jsonReportPath, BuildJsonReport(ctx.cfg, ctx.result, findings), error)) {
        printf("JSON report written to %s\n", EscapeControls(ctx.cfg.jsonReportPath.c_str()).c_str());
        fflush(stdout);
        return std::nullopt;
    }
    SayError("cannot write the JSON report %s: %s", EscapeControls(ctx.cfg.jsonReportPath.c_str()).c_str(),
             error.c_str());
    return kExitError;
}

// The profile's exclusions first, then those of the command line.
void ApplyExclusions(const RunContext& ctx) {
    g_exclusions = OperatorExclusions(ctx.cfg.profileExcludes, ctx.cfg.excludeGlobs);
}

// 20.
void FillResultRecord(RunContext& ctx) {
    ctx.result.tLastScanned = ctx.cfg.tLastTime;
    ctx.result.nSanMode = ctx.cfg.nScanMode;
    ctx.result.nTimeCost = static_cast<UINT>(ctx.cfg.tEndTime - ctx.cfg.tStartTime);
}

// 24. Roots that could not all be learnt fail the run; so does a clean result over a tree the
// scan could not wholly read (a finding still says 1: there is something to act on).
int FinalStatus(const RunContext& ctx, int status) {
    if (ctx.cfg.bRootsIncomplete) return kExitError;
    if (status == kExitClean && LeftAnythingOut()) return kExitError;
    return status;
}

}  // namespace

CXString ScanLockDirectory(const CXString& programDir) { return geteuid() == 0 ? CXString(kRootLockDir) : programDir; }

int RunScanner(int argc, char** argv) {
    SetDebugLevelAndPrintBanner();                          // 1
    FillVersionTable();                                     // 2
    RunContext ctx;                                         // 4
    InstallChildHandling(ctx);                              // 3
    if (!InitBdScan(&ctx.cfg)) return kExitError;           // 5
    if (StepOutcome end = handleArguments(argc, argv, &ctx.cfg)) return *end;  // 6
    ShowListFileCount(ctx);                                 // 7
    CheckDataFiles();                                       // 8
    MakeWorkingFilesPrivate();
    GetBeginningProfiles(&ctx.cfg);                         // 9
    StartWatchdogWhenAsked(ctx);
    if (StepOutcome end = CheckExportWritable(ctx.cfg)) return *end;
    if (StepOutcome end = ObtainWebRoots(ctx)) return *end;  // 11
    if (StepOutcome end = CheckWebRoots(ctx)) return *end;   // 12
    if (ctx.cfg.nScanMode == SCANMODE_DETECT_ONLY) return FinishDetectOnly(ctx);  // 13
    if (ctx.cfg.scandirs.IsEmpty()) return QuitWithoutWebRoots();              // 14
    if (ctx.cfg.bMonitor) return RunMonitorMode(ctx);      // 15m
    if (StepOutcome end = TakeSingleInstanceLock(ctx)) return *end;  // 15
    // Nothing goes to the service before the lock is held: a refused scan sends and fetches nothing.
    UpdateFeatureLibrary(ctx);                              // 10
    ReadOnLineConfig(&ctx.cfg);                             // 16
    ApplyExclusions(ctx);
    if (StepOutcome end = RunScan(ctx)) return *end;        // 17
    StampEnd(ctx);                                          // 18
    write_scanner_finish(&ctx.cfg);                         // 19
    SaveLastScanTime(&ctx.cfg);
    FillResultRecord(ctx);                                  // 20
    getBackDoorList(ctx.result.list, CLogSQLite::GetDbPath().c_str());  // 21
    ctx.result.listClean = selectCleanable(ctx.result.list);           // 22
    int status = showScanResult(&ctx.cfg, ctx.result);                  // 23
    SendScanAlert(ctx.cfg, ctx.result);
    if (StepOutcome end = WriteJsonReport(ctx)) return *end;
    return FinalStatus(ctx, status);                        // 24: the lock goes with ctx
}
