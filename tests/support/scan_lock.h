// Holding the scan lock of a program directory from a test, as a running scan would.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include "app/run_sequence.h"
#include "kolt/xapplication.h"

// Takes the scan lock of the program in programDir, waiting while a scan started elsewhere
// still holds it; null when it stayed taken for a minute.
inline std::unique_ptr<CSingletonAppliaion> HoldScanLock(const std::string& programDir) {
    for (int attempt = 0; attempt < 240; ++attempt) {
        auto lock = std::make_unique<CSingletonAppliaion>(kSingleInstanceKey, ScanLockDirectory(programDir.c_str()));
        if (lock->Verify()) return lock;
        lock.reset();
        usleep(250000);
    }
    return nullptr;
}
