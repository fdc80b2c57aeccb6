// The three reports a scan sends: one per handled file, one per confirmed or suspicious content
// hash, and the summary of the run. Sent on the calling thread; the answers are ignored.
#pragma once

#include "app/scan_config.h"
#include "kolt/stdcstring.h"

// Handling codes of the per-file report.
enum BdHandleCode {
    BdHandle_AutoRemoved = 15,    // fragment removed or file deleted automatically
    BdHandle_RemoveFailed = 16,   // removing the fragment failed
    BdHandle_ManualCleaned = 17,  // cleaned or deleted by a manual command
    BdHandle_UserDeleted = 18,    // deleted at the user's request
};

void UploadBackDoorInfo(const CXString& filename, const CXString& hash, int bdtype);
void UploadBackDoorInfos(const CXString& filename, const CXString& hash, int bdtype, int count, int yaratype,
                         const char* rulename);
// Refreshes the status block with the run's counters and posts the summary. Always 1.
int write_scanner_finish(const BDSCAN_CFG* pCfg);
// The summary body, from the status block and the counters (without sending it).
CXString BuildScanSummary(const BDSCAN_CFG* pCfg);
