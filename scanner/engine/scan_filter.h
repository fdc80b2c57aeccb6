// The pre-scan filter: every regular file below the scan roots is offered to it once per
// pass; it decides from the content hash and the registries whether the file's result is
// already known (recorded at once), white-listed (skipped) or to be scanned (queued).
#pragma once

#include <list>
#include <string>

#include "engine/registries.h"
#include "engine/tree_walk.h"
#include "kolt/stdcstring.h"
#include "kolt/types.h"

enum SCAN_PASS {
    SCAN_PASS_FAST = 0,
    // The deep pass re-filters the same files: what the fast pass already recorded or entered
    // in a registry is not recorded or counted a second time, it is only kept out of the queue.
    SCAN_PASS_DEEP = 1,
};

struct FILE_TIME_INFO {
    time_t cTime;
    time_t mTime;
    time_t aTime;
};

// The reference time of carried-over findings: always 0, so only files without time stamps
// are re-reported from the previous run without a scan.
inline constexpr time_t g_tLastScanned = 0;

// Walks the roots in order (CTreeWalk: each directory once, links below a root at their target)
// into sg_fileq, unfiltered: the workers filter each file from the bytes they read for it
// (FilterAndRead in the fast pass, PassesDeepFilter in the deep pass). The fast pass notes what
// the walk left out (engine/not_scanned.h; the filter adds the files it cannot read) and the
// served path of every link followed (engine/served_paths.h).
TreeWalkCounts ScanDirNew(const std::list<std::string>& roots, SCAN_PASS pass = SCAN_PASS_FAST);
// The filter as a directory-listing callback (fast pass); always TRUE.
BOOL ScanDirNewCallBack(void* param, const char* fullPath, const char* name);
// The fast pass's filter in a worker: opens path through CScannedFile, reads it into buf (cap
// bytes), and filters it by the hash of those bytes. The number of bytes read when the rules are
// to scan them, -1 when the filter settled the file or it could not be read (noted as not
// scanned unless it vanished), kFileTooLarge for a file of cap bytes or more, which the
// worker reads in windows and filters with FilterLargeFile.
inline constexpr long kFileTooLarge = -2;
long FilterAndRead(const char* path, char* buf, size_t cap);
// The filter of a file read in windows, by the hash of its whole content: true when the rules
// are to scan it (the filter records what it settles, as FilterAndRead does).
bool FilterLargeFile(const char* path, const CXString& hash);
// The deep pass's filter in a worker that has hashed the file: TRUE when it is to be examined.
// Nothing is recorded or counted a second time.
bool PassesDeepFilter(const char* path, const CXString& hash);
// The deep pass's count of a file it has nothing to examine in, so that no filter decision (and
// no hash) is needed: progress counts it as PassesDeepFilter would.
void CountPassedOver(const char* path);
// The filter for one file, queued as already filtered; the outcome says what became of it.
CHECK_CODE FilterFile(const char* fullPath, SCAN_PASS pass);
// TRUE when the content already has a confirmed record; then records the file from it.
BOOL known_cfmed_file_hash(const char* filename, const CXString& hash, bool bRecord = true);
