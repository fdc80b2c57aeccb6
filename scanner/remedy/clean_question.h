// The question at the end of a scan: clean the findings that can be cleaned automatically
// (whole-file and injected one-shot fragments)?
#pragma once

#include <cstdio>

#include "app/scan_config.h"
#include "app/scan_result.h"
#include "remedy/manual_handle.h"

// When the run is interactive (bContext) and listClean is not empty: asks, reads one answer
// line from in, and handles every entry unless the answer begins with 'n' or 'N' or there is
// no answer at all. Input that is not a terminal is never asked: the answer is no and the
// output says so. The tally counts the entries cleaned and those that failed.
HandleTally AskAndCleanFindings(const BDSCAN_CFG* pCfg, const BACKDOORList& listClean, FILE* in = stdin);
