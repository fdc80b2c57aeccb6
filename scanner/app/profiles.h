// The two settings files of a run: the local profile pmx.conf (last scan time, automatic code
// removal, reporter and fast-scan thread counts) and the online profile quorvel_online.conf
// (thresholds and deep-scan switches the service wants every machine to use).
#pragma once

#include "app/scan_config.h"
#include "kolt/types.h"

// Bounds of the "ScanThreads" key (number of fast-scan workers); 0 is kAutoScanThreads.
inline constexpr UINT kMinScanThreads = 1;
inline constexpr UINT kMaxScanThreads = 32;

// Applies pmx.conf from the program directory; FALSE (nothing changed) when it cannot be read.
BOOL GetBeginningProfiles(BDSCAN_CFG* pCfg);
BOOL GetBeginningProfilesFrom(const char* pszConfFile, BDSCAN_CFG* pCfg);

// Fetches the online profile into the program directory and applies it. TRUE also when there
// is nothing to fetch (offline, or the service did not answer); FALSE only when a fetched,
// non-empty file cannot be loaded.
BOOL ReadOnLineConfig(BDSCAN_CFG* pCfg);
// Applies an online profile file already on disk (the part of ReadOnLineConfig after the fetch).
BOOL ApplyOnLineConfigFile(const char* pszConfFile, BDSCAN_CFG* pCfg);

// Stores tStartTime as "LastScanned" in pmx.conf; FALSE when the file cannot be loaded (it is
// never created here).
BOOL SaveLastScanTime(BDSCAN_CFG* pCfg);
BOOL SaveLastScanTimeTo(const char* pszConfFile, BDSCAN_CFG* pCfg);
