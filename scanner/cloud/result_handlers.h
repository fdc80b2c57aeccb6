// The two handlers that settle a scan's results once the fast pass is over: the confirmed-result
// handler (widespread contents re-typed as whole-file backdoors, one-shot fragments checked
// against the cloud's sighting count and removed or listed, per-hash reports, automatic deletion)
// and the suspicious-result handler (per-hash reports of the suspicious contents and uploads of
// the frequent unconfirmed ones).
#pragma once

#include "kolt/stdcstring.h"

class CASyncUploadEx;

struct SUSPRESUT_HANDLE_PARAM {
    CASyncUploadEx* pObj;  // the run's reporter, or null
};

// The fixed limits of the suspicious-result handler (independent of the configured thresholds).
inline constexpr int kSuspUploadCount = 200;
inline constexpr int kSuspHugeCount = 500;

// Thread entries; each runs once and ends.
void* cfmd_result_handle_thread(void* param);
void* susp_result_handle_thread(void* param);

// Settles the one-shot fragments found since the last call as the end of a scan does (code kept,
// candidates downgraded, confirmed ones cut when the profile says so); the monitor calls it
// after each file. Calls are serialised.
void SettleOneShots();

// The cloud's sighting count of a one-shot fragment's hash key (0 without an answer).
long QueryOneShortTimes(const CXString& hashKey, const CXString& hash);
