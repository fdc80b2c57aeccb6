// The machine-readable report of a run (-j FILE): one JSON document with the program and rule
// versions, the run's mode, roots, times and counts, and every finding with its reason. The
// layout is described in docs/json-report.md.
#pragma once

#include <string>

#include "app/scan_config.h"
#include "app/scan_result.h"

// Builds the document from the run's settings, its figures and every finding of the run in
// findings (handled ones too).
std::string BuildJsonReport(const BDSCAN_CFG& cfg, const SCAN_RESULT& result, const BACKDOORList& findings);

// Writes text to path through a temporary file in the same directory and a rename, so a reader
// never sees half a document and a link at path is replaced, not followed. On failure error
// says why.
bool WriteReportFile(const std::string& path, const std::string& text, std::string& error);
