// yara_main: one complete scan of the configured web roots, from counting the files to
// releasing the rules, with the fast pass, the deep pass and every helper thread in between.
#pragma once

#include "app/scan_config.h"
#include "app/scan_result.h"

// 0 when the scan ran (also when there was nothing to scan), 1 when it could not be carried out.
int yara_main(BDSCAN_CFG* pCfg, SCAN_RESULT& scanResult);
