// The alert a run raises when it found something: a scan sends one at its end, the monitor one per
// batch of findings. Mail and webhook carry the same JSON document as -j.
#pragma once

#include "alert/alerts.h"
#include "app/scan_config.h"
#include "app/scan_result.h"

// The alert of findings: a subject naming the machine and the count, one line per finding, and
// the report.
AlertContent FindingsAlert(const BDSCAN_CFG& cfg, const SCAN_RESULT& result, const BACKDOORList& findings);

// At the end of a scan: when the run recorded findings and an alert destination is set, sends
// them; a failure is said and counted and leaves the exit status alone.
void SendScanAlert(const BDSCAN_CFG& cfg, const SCAN_RESULT& result);
