// Monitor mode: the roots are watched and every file written or moved in is judged with the
// scan's filter, hash lists and rules, and recorded in the same database.
#pragma once

#include "app/scan_config.h"

// Runs until SIGTERM or SIGINT; SIGHUP reloads the rules, the hash lists and pmx.conf. The
// exit status: 0 after a clean stop, 2 when the monitor could not start.
int RunMonitor(BDSCAN_CFG* pCfg);
