// Running a PHP file through the sandbox launcher of the program directory ("php" with its
// "php.ini"), for the deep pass.
#pragma once

#include <vector>

#include "engine/request_trace.h"
#include "kolt/stdcstring.h"

// Time to the first output, and the most the whole run may take.
inline constexpr UINT kPhpExecFirstOutputMs = 3000;
inline constexpr UINT kPhpExecTotalMs = 5000;

// Whether the launcher can confine a run on this machine; asked once per process, the first
// time. Without it execution is skipped (a debug line says so).
bool PhpSandboxAvailable();

// Runs the file with its dynamic code shown and requests traced; TRUE with output collected into
// result, the trace's report lines taken out of it into sinks (when given). On failure a debug
// line carries the system error number.
bool RunPhpFile(const char* path, CXString& result, std::vector<TRACED_SINK>* sinks = nullptr);

// The run's execution budget (g_phpExecBudgetSec), shared by every deep worker: each run's
// time is charged to it, and once it is spent no further file is run, so many slow files
// cannot stretch a scan without end. TakePhpExecTurn is false when it is spent (and counts
// the file in g_phpExecSkipped); workers running side by side may each start one run past
// it, a run's own time limit bounding the overshoot.
bool TakePhpExecTurn();
void ChargePhpExec(UINT64 ms);
