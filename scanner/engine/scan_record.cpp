// write_scanner_result and the status-block refresh it drives; YARA type names; error reports.
#include "engine/scan_record.h"

#include <yara.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>

#include "analysis/file_name.h"
#include "engine/file_state_step.h"
#include "engine/registries.h"
#include "engine/scan_progress.h"
#include "kolt/xescape.h"
#include "kolt/xlog.h"

namespace {
// Older rule-engine releases report an empty file with this code; current ones scan it.
constexpr int kYaraZeroLengthFile = 5;

// Findings arrive from the workers and from the cloud threads at once; one refresh at a time.
std::mutex s_refreshLock;

// The listener is read with an atomic load for each finding, so SetFindingListener may swap it
// while workers and cloud threads are recording findings.
std::atomic<FindingListener> s_findingListener{nullptr};

// done_write goes to 0 first and to 1 last, under the lock, so the progress thread, which draws
// only when it reads 1, waits out a refresh in progress. The total shown is the larger of the
// counted files and the files passed through the queue. With 100 counted and 103 passed, both
// counts read 103, so the bar never passes its end.
void RefreshStatusBlock(const char* filename, int backdoortype) {
    std::lock_guard<std::mutex> lock(s_refreshLock);
    TQuorvelInfo* info = get_scaninfo_mapping();
    info->done_write = 0;
    UINT total = g_filenum.load();
    UINT passed = UINT(queue_passed.load());
    info->all_file_count = passed > total ? passed : total;
    info->scan_file_count = passed;
    // from_cache_count changes only while a file-state cache is active; otherwise it keeps its
    // last value.
    if (CFileStateRun* fileState = sg_pFileState.load()) info->from_cache_count = uint32_t(fileState->FromCache());
    snprintf(info->filename, sizeof(info->filename), "%s", filename ? filename : "");
    info->isbackdoor = (unsigned char)backdoortype;
    info->backdoorcount = uint32_t(g_backdoorcount.load());
    info->rule_cfrm_count = uint32_t(g_yaraconfirmed.load());
    info->hash_cfrm_count = uint32_t(g_md5confirmed.load());
    info->cloud_cfrm_count = uint32_t(g_cloudconfirmed.load());
    info->finished = 0;
    info->done_write = 1;
}

// The type is stored as decimal text. Without a given hash, the file's content hash is computed
// here, so the database row and the listener both carry one.
void StoreFinding(const char* filename, int backdoortype, const char* hash, int yaratype, const char* suggest,
                  const char* description, const char* rulename) {
    char typeText[8];
    snprintf(typeText, sizeof(typeText), "%d", backdoortype);
    if (CXLog::m_snDefaultDbgLevel >= CXLog::LOG_Debug)
        CXLog::PrintOnly(CXLog::LOG_Debug, "[INFO] AddResult<%d> (%s) [%d]", g_backdoorcount.load() + 1, filename,
                         backdoortype);
    CXString contentHash(hash ? hash : "");
    if (contentHash.empty()) fileoperator.GetFileHash(filename, contentHash, false);
    logdb.SaveBackDoorLog(int(g_runStartTime), filename, typeText, suggest, contentHash.c_str(), yaratype, description,
                          rulename);
    // The counter rises only after the save, so the debug line's count + 1 numbers this finding.
    ++g_backdoorcount;
    if (FindingListener listener = s_findingListener.load())
        listener(FoundFile{filename, backdoortype, yaratype, suggest ? suggest : "", contentHash.c_str(),
                           rulename ? rulename : ""});
}
}  // namespace

// A BDTYPE_NONE call records nothing and only refreshes the block. yara_main makes one with an
// empty name before the run starts. A null filename is stored as empty text.
int write_scanner_result(const char* filename, int backdoortype, const char* hash, int yaratype,
                         const char* suggest, const char* description, const char* rulename) {
    if (backdoortype != BDTYPE_NONE)
        StoreFinding(filename ? filename : "", backdoortype, hash, yaratype, suggest, description, rulename);
    RefreshStatusBlock(filename, backdoortype);
    if (backdoortype != BDTYPE_NONE && CXLog::m_snDefaultDbgLevel >= CXLog::LOG_Debug)
        CXLog::PrintOnly(CXLog::LOG_Debug, "backedoor <%d>:%d [%d]-%s", int(get_scaninfo_mapping()->all_file_count),
                         queue_passed.load(), backdoortype, filename ? filename : "");
    return 1;
}

void SetFindingListener(FindingListener listener) { s_findingListener = listener; }

// Control characters in the path and the suggestion are escaped, so each finding stays on one
// line. The flush sends the line out at once.
void PrintFindingLine(const FoundFile& found) {
    printf("tevascan: found %s (discovery %d, %s) %s\n", EscapeControls(found.filename ? found.filename : "").c_str(),
           found.backdoortype, yaraType2Suggestion(found.yaratype), EscapeControls(found.suggest ? found.suggest : "").c_str());
    fflush(stdout);
}

// Each text is padded to 12 characters so the columns line up. Types -1 through 4 share one text,
// and 5 and 6 share another.
const char* yaraType2Suggestion(int nYaraType) {
    switch (nYaraType) {
        case 0: return "Suspicious  ";
        case -1: case 1: case 2: case 3: case 4: return "Manual clean";
        case 5: case 6: return "Delete      ";
        case kYaraTypeReview: return "Review      ";
        default: return "Unknown     ";
    }
}

// Known codes are reported through Log; any other code is printed on stdout with its number.
void print_scanner_error(int code) {
    switch (code) {
        case ERROR_SUCCESS: return;
        case ERROR_INSUFFICIENT_MEMORY: Log("not enough memory\n"); return;
        case ERROR_COULD_NOT_ATTACH_TO_PROCESS: Log("can not attach to process (try running as root)\n"); return;
        case ERROR_COULD_NOT_OPEN_FILE: Log("could not open file\n"); return;
        case kYaraZeroLengthFile: Log("zero length file\n"); return;
        case ERROR_CORRUPT_FILE: Log("corrupt compiled rules file.\n"); return;
        case ERROR_UNSUPPORTED_FILE_VERSION: Log("rules were compiled with a newer version of YARA.\n"); return;
        case ERROR_SCAN_TIMEOUT: Log("scanning timed out\n"); return;
        default: printf("internal error: %d\n", code); return;
    }
}
