// The web-root step of the automatic and detection-only modes, and the end of the
// detection-only run.
#pragma once

#include "app/scan_config.h"

// Detects the running web servers, makes their web roots the scan list, lists their host names
// and stores them in the scan log database. FALSE when no web server was found: the failure is
// printed and the run ends (status 0).
BOOL DetectWebRoots(BDSCAN_CFG* pCfg);

// In detection-only mode, prints the closing line and answers TRUE: the run ends there, before
// anything is scanned.
BOOL FinishDetectOnlyMode(const BDSCAN_CFG* pCfg);
