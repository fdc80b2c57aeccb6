// The result display at the end of a scan: the "since last scan" line, the summary, the
// findings table and the totals on the console, and the same lines in the optional export. Under
// each finding an indented line says why it was flagged.
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/absolute_path.h"
#include "app/colorprint.h"
#include "app/exit_status.h"
#include "app/finding_reason.h"
#include "app/json_report.h"
#include "app/scan_result.h"
#include "app/time_text.h"
#include "engine/exclusions.h"
#include "engine/registries.h"
#include "engine/scan_record.h"
#include "engine/served_paths.h"
#include "kolt/cfree.h"
#include "kolt/xescape.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"
#include "remedy/clean_question.h"

namespace {
const char* ScanModeName(UINT mode) {
    static const char* const kNames[] = {"MANUAL", "AUTO", "SPECIFYDIR", ""};
    return mode < sizeof(kNames) / sizeof(kNames[0]) ? kNames[mode] : "";
}

bool ExportAsked(const BDSCAN_CFG* pCfg) { return pCfg->bOutPutTxt && pCfg->szOutTxtName[0] != '\0'; }

// The export is composed in memory and written as the JSON report is: a new file beside the
// target renamed over it, so a link planted at that name is replaced, never written through.
struct ExportBuffer {
    char* data = nullptr;
    size_t size = 0;
    ~ExportBuffer() { free(data); }
};

FilePtr OpenExport(const BDSCAN_CFG* pCfg, ExportBuffer& buffer) {
    if (!ExportAsked(pCfg)) return nullptr;
    return FilePtr(open_memstream(&buffer.data, &buffer.size));
}

// Writes the export; false (said on stderr) when it could not be written whole.
bool FinishExport(const BDSCAN_CFG* pCfg, FilePtr exportFile, ExportBuffer& buffer) {
    if (!ExportAsked(pCfg)) return true;
    std::string error;
    if (!exportFile) {
        error = strerror(ENOMEM);
    } else {
        FILE* f = exportFile.release();
        bool bad = ferror(f) != 0;
        if (fclose(f) != 0 || bad) error = strerror(ENOMEM);
    }
    CXString path = ExportPathOf(pCfg->szOutTxtName);
    if (error.empty() && WriteReportFile(path.c_str(), std::string(buffer.data, buffer.size), error)) {
        printf("export written to %s\n", EscapeControls(path.c_str()).c_str());
        fflush(stdout);
        return true;
    }
    fprintf(stderr, "tevascan: cannot write the export %s: %s\n", EscapeControls(path.c_str()).c_str(), error.c_str());
    fflush(stderr);
    return false;
}

void ShowSinceLastScan(time_t lastScanned, FILE* exportFile) {
    time_t now = time(nullptr);
    if (lastScanned <= 0 || lastScanned >= now) return;
    char since[64];
    normalizeTime(UINT(now - lastScanned), since);
    CXLog::PrintOnly(CXLog::LOG_None, "It's %s since last scan time", since);
    if (exportFile) fprintf(exportFile, "It's %s since last scan time\n", since);
}

void ShowFindings(const BACKDOORList& list, FILE* exportFile) {
    CColorPrint print;
    unsigned long index = 0;
    for (const BACKDOOR_T& bd : list) {
        ++index;
        UINT color = bd.YaraType == 6 ? CColorPrint::ColorText_Blue : CColorPrint::ColorText_White;
        const char* suggestion = yaraType2Suggestion(bd.YaraType);
        // The database keeps the real bytes; screen and export get one visible line per finding.
        std::string path = EscapeControls(bd.filepath.c_str());
        // A file reached through a link is recorded (and handled) at its real path; the web
        // server serves it under the link's.
        std::string served = ServedPathOf(bd.filepath);
        if (!served.empty()) path += "]\tserved as [" + EscapeControls(served);
        print.Printf(color, "<%lu>\t%s\t[%s]\n", index, suggestion, path.c_str());
        if (exportFile) fprintf(exportFile, "<%lu>\t%s\t[%s]\n", index, suggestion, path.c_str());
        std::string reason = FindingReason(bd);
        printf("\t  %s\n", reason.c_str());
        if (exportFile) fprintf(exportFile, "\t  %s\n", reason.c_str());
    }
}

int CountToReview(const BACKDOORList& list) {
    int n = 0;
    for (const BACKDOOR_T& bd : list)
        if (bd.YaraType == kYaraTypeReview) ++n;
    return n;
}

// Files to review are no backdoors yet: they get their own line and stay out of the totals.
void ShowToReview(int toReview, FILE* exportFile) {
    if (toReview == 0) return;
    CColorPrint print;
    print.Printf(CColorPrint::ColorText_Blue, "There are ");
    print.Printf(CColorPrint::ColorText_Red, "%d", toReview);
    print.Printf(CColorPrint::ColorText_Blue, " suspicious files to review, none cleaned automatically\n");
    if (exportFile) fprintf(exportFile, "%d suspicious files to review, none cleaned automatically\n", toReview);
}

// What -x and the profile's Exclude key left out, when they are set.
void ShowExcluded() {
    if (g_exclusions.Empty()) return;
    printf("%llu files and %llu directories were excluded\n", (unsigned long long)g_excludedFiles.load(),
           (unsigned long long)g_excludedDirs.load());
}

// What the automatic removal (RemoveMaliciousCode with the service's verdicts) did and had to leave.
int ShowAutoRemoved(FILE* exportFile) {
    int removed = g_numAutoDeledOneshortBD, failed = g_numAutoRemoveFailed;
    if (removed > 0) {
        printf("%d files were cleaned or deleted automatically, each after a verified quarantine copy\n", removed);
        if (exportFile) fprintf(exportFile, "%d files were cleaned or deleted automatically\n", removed);
    }
    if (failed > 0) {
        printf("%d files could not be removed automatically: they were no longer the files the scan recorded\n", failed);
        if (exportFile) fprintf(exportFile, "%d files could not be removed automatically\n", failed);
    }
    return removed + failed;
}

void ShowTotals(int found, int cleanable) {
    CColorPrint print;
    print.Printf(CColorPrint::ColorText_Blue, "There are ");
    print.Printf(CColorPrint::ColorText_Red, "%d", found);
    print.Printf(CColorPrint::ColorText_Blue, " backdoors, ");
    print.Printf(CColorPrint::ColorText_Red, "%d", cleanable);
    print.Printf(CColorPrint::ColorText_Blue, " can autoclean\n");
}
}  // namespace

CXString ExportPathOf(const char* name) {
    if (strchr(name, '/')) return CXString(AbsoluteByName(name));
    return GetAppPath() + "/" + name;
}

int showScanResult(const BDSCAN_CFG* pCfg, const SCAN_RESULT& scanResult) {
    char cost[64];
    normalizeTime(scanResult.nTimeCost, cost);
    ExportBuffer exportBuffer;
    FilePtr exportFile = OpenExport(pCfg, exportBuffer);
    int toReview = CountToReview(scanResult.list);
    int found = int(scanResult.list.size()) - toReview;
    int cleanable = int(scanResult.listClean.size());
    ShowSinceLastScan(scanResult.tLastScanned, exportFile.get());
    const char* mode = ScanModeName(scanResult.nSanMode);
    CXLog::PrintOnly(CXLog::LOG_None, "scanmode %s, found %d backdoors, %d can autoclean, cost time %s\n", mode, found,
                     cleanable, cost);
    if (exportFile)
        fprintf(exportFile.get(), "scanmode %s, found %d backdoors, %d can autoclean, cost time %s\n", mode, found,
                cleanable, cost);
    CXLog::PrintOnly(CXLog::LOG_None, "Index | Option Suggest |Path\n");
    ShowFindings(scanResult.list, exportFile.get());
    ShowTotals(found, cleanable);
    ShowToReview(toReview, exportFile.get());
    int removedOnline = ShowAutoRemoved(exportFile.get());
    ShowExcluded();
    fflush(stdout);
    bool exported = FinishExport(pCfg, std::move(exportFile), exportBuffer);
    HandleTally cleaning = AskAndCleanFindings(pCfg, scanResult.listClean);
    if (!exported || cleaning.failed > 0) return kExitError;
    // Findings to review count as found: the administrator has something to look at; so do
    // findings the automatic removal already handled.
    return found + toReview + removedOnline > 0 ? kExitFound : kExitClean;
}
