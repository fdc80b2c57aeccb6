// The status block and the progress thread. Writers refresh the block without a common lock;
// the reader only trusts done_write and tolerates counts from different refreshes.
#include "engine/scan_progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console_bar.h"
#include "engine/cpu_limit.h"

namespace {
TQuorvelInfo g_scanInfo;  // zero-initialised static storage
constexpr char kScanningLabel[] = "scanning...    ";
constexpr useconds_t kRedrawIntervalUs = 500 * 1000;
constexpr int kPauseSlices = 10;
// Shown while deep workers pause because the server's own processes are busy.
constexpr char kHoldingBackNote[] = "holding back for the server";

// The half-second pause between redraws, cut short when the run asks the thread to end.
void PauseUnlessQuit(const PROCESSBAR_PARAM* p) {
    for (int i = 0; i < kPauseSlices && !p->bQuit; ++i) usleep(kRedrawIntervalUs / kPauseSlices);
}

void DrawOnce(CConsoleProcessBar& bar, TQuorvelInfo* info, char* lastFile, size_t lastFileSize) {
    uint32_t scanned = info->scan_file_count;
    uint32_t total = info->all_file_count;
    const char* slash = strrchr(info->filename, '/');
    if (slash) {
        strncpy(lastFile, slash, lastFileSize - 1);
        lastFile[lastFileSize - 1] = '\0';
        char cacheNote[48];
        snprintf(cacheNote, sizeof cacheNote, "%u from cache", info->from_cache_count);
        const char* note = IsHoldingBack() ? kHoldingBackNote : info->from_cache_count ? cacheNote : nullptr;
        bar.UpdateEx((unsigned long long)scanned, (unsigned long long)total, note);
        return;
    }
    // Only before the first file: the block still holds the empty name of the first refresh.
    lastFile[0] = '\0';
    if (total == 0) return;
    double fraction = double(scanned) / double(total);
    if (fraction <= 1) bar.UpdateEx(kScanningLabel, fraction);
}
}  // namespace

bool StartedBySystemd() { return getenv("JOURNAL_STREAM") != nullptr || getenv("INVOCATION_ID") != nullptr; }

TQuorvelInfo* get_scaninfo_mapping() { return &g_scanInfo; }

void close_scan_filemapping() {}

void* processBarProc(void* param) {
    auto* p = static_cast<PROCESSBAR_PARAM*>(param);
    if (!p || !p->pInfo) return nullptr;
    CConsoleProcessBar bar(p->pInfo->all_file_count);
    char lastFile[4096] = {0};
    if (p->bQuit) return nullptr;
    while (true) {
        PauseUnlessQuit(p);
        if (p->bQuit) break;
        if (p->pInfo->done_write.load() == 1) DrawOnce(bar, p->pInfo, lastFile, sizeof(lastFile));
    }
    return nullptr;
}
