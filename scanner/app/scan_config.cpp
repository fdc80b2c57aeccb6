// InitBdScan: the defaults of a run's configuration record.
#include "app/scan_config.h"

#include <sched.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "cloud/getmid.h"
#include "engine/registries.h"

// Only the fields set here get defaults; the others, such as bFullScan or bMonitor, keep whatever
// the caller's zero-filled record holds.
BOOL InitBdScan(BDSCAN_CFG* pCfg) {
    assert(pCfg && "pCfg");
    pCfg->nStep = 0;
    pCfg->nScanMode = SCANMODE_AUTO;
    pCfg->bUpLoadFile = 1;
    pCfg->bUpLoadHash = 0;
    // kAutoScanThreads (0) is not a count: FastScanWorkers turns it into one worker per usable CPU
    // when the workers start.
    pCfg->nThreads = kAutoScanThreads;
    pCfg->nDeepScanThreads = 3;
    pCfg->bEnableDeepScan = 1;
    pCfg->nFullScanEveryDays = kDefaultFullScanEveryDays;

    pCfg->tStartTime = time(nullptr);
    pCfg->tLastTime = 0;

    pCfg->bEnableRemoveCode = 0;
    pCfg->bEnablePhpExcute = 1;
    pCfg->iOneShortThreshold = 100;
    pCfg->iHugeNormalThreshold = 500;
    pCfg->iSuspCntTreshold = 200;

    pCfg->bOutPutTxt = 0;
    pCfg->szOutTxtName[0] = 0;
    pCfg->bEnableBlackList = 1;
    pCfg->nAsyncPostThreads = 8;

    // The whole identifier stays in g_strMid; the record keeps at most 63 characters.
    g_strMid = GetWritedMid2();
    // Clearing the buffer first and leaving its last byte out of the copy keeps szMid terminated,
    // whatever the identifier's length.
    memset(pCfg->szMid, 0, sizeof pCfg->szMid);
    strncpy(pCfg->szMid, g_strMid.c_str(), sizeof pCfg->szMid - 1);

    pCfg->bCheckFireWall = 0;
    pCfg->bContext = 1;
    return TRUE;
}

UINT FastScanWorkers(UINT nThreads) {
    if (nThreads != kAutoScanThreads) return nThreads;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // With 8 usable CPUs this gives 8, which the clamp lowers to 4, and a failed affinity query
    // counts as 1; an explicit nThreads such as 16 was already returned above without any clamp.
    int available = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::clamp(UINT(available), 1u, kAutoScanThreadsMax);
}
