// BDSCAN_CFG: everything one run of the scanner is told, filled before the first worker starts
// and only read while the scan runs.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "discovery/config_files.h"
#include "kolt/stdcstring.h"
#include "kolt/stdxstringList.h"
#include "kolt/types.h"

struct BDSCAN_CFG {
    UINT nStep;
    BOOL bUpLoadHash;
    BOOL bUpLoadFile;
    UINT nScanMode;  // 1 automatic, 2 -b directories, 3 -f list file, 4 detection only
    BOOL bCheckFireWall;
    UINT nThreads;  // fast-scan workers; kAutoScanThreads: FastScanWorkers decides
    time_t tLastTime;
    time_t tStartTime;
    time_t tEndTime;
    BOOL bEnableRemoveCode;
    BOOL bEnablePhpDecode;
    BOOL bEnableDeepScan;
    BOOL bEnablePhpExcute;
    UINT nDeepScanThreads;
    BOOL bEnableBlackList;
    UINT nAsyncPostThreads;
    CXStringList scandirs;
    std::vector<unsigned> scandirLines;  // -f: the list file's line of each root, in order
    int iOneShortThreshold;
    int iHugeNormalThreshold;
    int iSuspCntTreshold;
    UINT64 u64TotalFiles;
    UINT64 u64TotalDirs;
    char szMid[64];
    BOOL bOutPutTxt;
    char szOutTxtName[4096];
    BOOL bContext;
    char szInScanConf[4096];
    // A running web server's roots could not be read: the run ends with status 2.
    BOOL bRootsIncomplete;
    // -m: watch the roots and judge files as they are written, instead of one scan.
    BOOL bMonitor;
    BOOL bParentWatchdog;  // end the run when the process that started it is gone
    std::string jsonReportPath;  // -j: absolute; empty without the option
    int oneShotStatus;           // the exit status of a one-shot command that ended the run
    std::vector<std::string> excludeGlobs;  // -x, in order
    std::string profileExcludes;            // the profile's Exclude key: globs separated by ';'
    // --full: every file is read and judged, whatever the file-state cache holds.
    BOOL bFullScan;
    // FullScanEvery in pmx.conf: days after which a scan ignores the cache (0: never).
    UINT nFullScanEveryDays;
    // Roots a server's configuration names that detection could not resolve (status 2).
    std::vector<UnresolvedRoot> unresolvedRoots;
};

inline constexpr UINT kDefaultFullScanEveryDays = 7;

enum ScanMode : UINT {
    SCANMODE_AUTO = 1,
    SCANMODE_DIRS = 2,
    SCANMODE_LISTFILE = 3,
    SCANMODE_DETECT_ONLY = 4,
};

// Gives a zero-filled record (BDSCAN_CFG cfg{}) its defaults and the machine identifier.
BOOL InitBdScan(BDSCAN_CFG* pCfg);

// nThreads when neither the command line nor pmx.conf sets it: one fast-scan worker per CPU
// the process may run on, up to kAutoScanThreadsMax. The fast pass is not throttled; the deep
// pass keeps its own fixed count at the lowest priority.
inline constexpr UINT kAutoScanThreads = 0;
inline constexpr UINT kAutoScanThreadsMax = 4;
// The number of fast-scan workers to start for nThreads.
UINT FastScanWorkers(UINT nThreads);
