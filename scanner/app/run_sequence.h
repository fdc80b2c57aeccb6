// The run of the program, step by step: start-up, the command line, the data-file check, the
// web roots, the single-instance lock, the scan, its report and the display of findings.
#pragma once

#include <sys/types.h>

#include <memory>

#include "app/scan_config.h"
#include "app/scan_result.h"
#include "kolt/xapplication.h"

// Everything one run keeps from its start to its end.
struct RunContext {
    BDSCAN_CFG cfg{};  // zero-filled before InitBdScan
    SCAN_RESULT result;
    std::unique_ptr<CSingletonAppliaion> lock;  // held from the lock step to the end
    pid_t startParent = 0;                      // the process that started the program
};

// The data files looked for in the program directory at start, in this order.
inline constexpr char kOnlineProfileName[] = "quorvel_online.conf";
inline constexpr const char* kDataFiles[] = {"static.dat", "vul.dat", "pmx.conf", kOnlineProfileName};

// The key of the pid-file lock that lets one scan run on a machine at a time.
inline constexpr char kSingleInstanceKey[] = "quorvelscanner_single";
// The monitor's own lock: one monitor at a time, and a scan can still run beside it.
inline constexpr char kMonitorInstanceKey[] = "tevascan_monitor";
// Where root keeps that lock: a directory only root can write, created with mode 0700.
inline constexpr char kRootLockDir[] = "/run/tevascan";

// The lock directory of a run: kRootLockDir for root, else the program directory (a user's
// scans only exclude each other).
CXString ScanLockDirectory(const CXString& programDir);

// Runs the whole sequence; the result is the exit status (app/exit_status.h).
int RunScanner(int argc, char** argv);
