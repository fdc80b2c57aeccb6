// Monitor mode: the roots are watched and every file written or moved in is judged with the
// scan's filter, hash lists and rules, and recorded in the same database.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/scan_config.h"

// Runs until SIGTERM or SIGINT; SIGHUP reloads the rules, the hash lists and pmx.conf. The
// exit status: 0 after a clean stop, 2 when the monitor could not start.
int RunMonitor(BDSCAN_CFG* pCfg);

// While a running monitor has directories it cannot watch (the kernel's inotify watches are used
// up), this file of the program directory names them, so the next scan's report says so.
std::string MonitorUnwatchedPath();
// The directories (control characters escaped) and since when; false when every directory is
// watched or no monitor runs.
bool ReadMonitorUnwatched(time_t& since, std::vector<std::string>& dirs);
