// The web-root step of the automatic and detection-only modes.
#pragma once

#include "app/scan_config.h"

// Detects the running web servers, makes their web roots the scan list, lists their host names
// and stores them in the scan log database. FALSE when no web server was found: the failure is
// printed and the run ends (status 0).
BOOL DetectWebRoots(BDSCAN_CFG* pCfg);
