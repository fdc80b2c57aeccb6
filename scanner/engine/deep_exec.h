// Running a PHP file through the sandbox launcher of the program directory ("php" with its
// "php.ini"), for the deep pass.
#pragma once

#include "kolt/stdcstring.h"

// Time to the first output, and the most the whole run may take.
inline constexpr UINT kPhpExecFirstOutputMs = 3000;
inline constexpr UINT kPhpExecTotalMs = 5000;

// Whether the launcher can confine a run on this machine; asked once per process, the first
// time. Without it execution is skipped (a debug line says so).
bool PhpSandboxAvailable();

// Runs the file; TRUE with output collected into result. On failure a debug line carries the
// system error number.
bool RunPhpFile(const char* path, CXString& result);
