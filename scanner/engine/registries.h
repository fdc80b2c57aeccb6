// The scan registries: everything one scan run learns about file contents, shared by the
// enumeration, the fast and deep workers and the cloud threads. All scan-wide state lives
// here: the records, the registries that hold them, the counters, thresholds, switches and
// the locks that guard them.
//
// Lock order: sg_semOutPut before sg_semSuspHash; nobody takes sg_semOutPut while holding
// sg_semSuspHash. sg_semSuspFile is never held together with another registry lock.
#pragma once

#include <atomic>
#include <ctime>
#include <set>
#include <vector>

#include "engine/file_msg_queue.h"
#include "kolt/stdcstring.h"
#include "kolt/stdxstringList.h"
#include "kolt/types.h"
#include "kolt/xsemaphore.h"
#include "store/log_sqlite.h"

// One suspicious content (keyed by its content hash).
struct _susp_hash_info {
    CXString hash;
    // 0 unresolved; 1 the cloud hash lookup says malicious; 2 the cloud file analysis says
    // malicious; 3 resolved as not malicious / sent before / not to be sent; 4 confirmed by
    // rescanning its PHP deobfuscation.
    int flag = 0;
    int count = 1;
    int option = -1;  // -1 in the suspicious registry; the rule's option in the option registry
    int yaratype = 0;
    CXString md5;  // hash key
    CXString suggest;
    CXString rulename;
    CXString ruledesc;
    CXStringList files;  // every file with this content, in discovery order
};
typedef _susp_hash_info susp_hash_info;

// One confirmed content; the same record serves the deep-scan findings.
struct _cfmd_hash_info {
    CXString md5;  // hash key
    CXString suggest;
    CXString filename;  // the first file found with this content
    CXString rulename;
    CXString ruledesc;
    // Confirmed registry: 1 a rule matched, 2 hash black list (plus bit 8 for huge counts).
    // Deep registry: the finding type 5 to 8.
    int discover_type = 0;
    int yara_type = 0;
    int count = 1;
};
typedef _cfmd_hash_info cfmd_hash_info;
typedef _cfmd_hash_info deep_check_hash_info;

// One injected fragment (one-shot backdoor).
struct one_short_bd_info {
    int yaratype = 5;
    CXString md5;            // hash key
    CXString accurate_code;  // the exact matched code
    CXStringList files;      // every file whose whole content hashes to the key
};

// Outcomes of the pre-scan filter.
enum CHECK_CODE {
    Check_Ok = 0,
    Check_NoModifyed = 1,
    Check_LastBd = 2,
    Check_Already = 3,
    Check_White = 4,
    Check_Vul = 5,
};

// ---- Registries (the lock named after each guards it and its records' fields) ----

extern CXArrary<susp_hash_info*> g_allSuspHashInfo;         // sg_semSuspHash; owns, append-only
extern CXMapStringToPtr g_mapAllSuspHashInfo;               // sg_semSuspHash; hash -> same record
extern CXArrary<susp_hash_info*> g_toUploadSuspHashInfo;    // sg_semSuspFile; does not own
extern CXMapStringToPtr g_mapAllOptionHashInfo;             // sg_semOutPut; hash -> susp_hash_info*
extern CXMapStringToPtr g_mapAllcfmdHashInfo;               // sg_semOutPut; hash -> cfmd_hash_info*
extern CXMapStringToPtr g_mapAllDeepHashInfo;               // sg_semOutPut; hash -> deep_check_hash_info*
extern CXMapStringToPtr g_mapAllOneShortBD;                 // sg_semOutPut; hash -> one_short_bd_info*
extern CXMapStringToString g_mapMd5fileHash;                // sg_semOutPut; path -> hash (black-listed)
extern std::set<CXString> s_discard_deep_hash;              // sg_semOutPut
// Filled before the workers start, read-only afterwards (no lock).
extern std::set<CXString> g_sWhiteList;                     // hash keys never reported
extern std::set<CXString> g_vulSet;                         // hash keys of known malicious content
extern std::vector<_backdoor_info> vLastBD;                 // previous run's carried-over findings
extern std::set<CXString> g_sLastSuspFile;                  // content hashes sent in earlier runs

extern DWORD g_dwSuspHashCurIndex;  // sg_semSuspHash: next record the lookup threads take
extern DWORD g_dwSuspFileCurIndex;  // sg_semSuspFile: next record the upload threads take

// ---- Counters ----

extern std::atomic<UINT> g_filenum;  // files found by the counting pass; 1000000 until set
extern std::atomic<int> queue_passed;
extern thread_local int file_matched_count;  // per scanning thread, reset before each scan
extern std::atomic<int> g_backdoorcount;
extern std::atomic<int> g_yaraconfirmed;
extern std::atomic<int> g_md5confirmed;
extern std::atomic<int> g_cloudconfirmed;
extern std::atomic<int> g_numOneshortBDInject;
extern std::atomic<int> g_numOneshortDBWhole;
extern std::atomic<int> g_numAutoDeledOneshortBD;  // files changed by the automatic removal
extern std::atomic<int> g_numAutoRemoveFailed;     // files the automatic removal had to leave
extern std::atomic<int> g_phpExecuted;  // PHP files the deep pass ran in the sandbox
extern std::atomic<int> g_uploadfailcount;
extern std::atomic<int> g_responsefailedcount;
extern CXString g_responsefailedtasks;  // sg_semSuspFile: ids of tasks without a verdict

// ---- Thresholds and switches (set before the scan starts) ----

extern int g_nOneshortTreshold;   // 100
extern int g_nHugeNormalTreshold;  // 500
extern int g_nSuspCntTreshold;    // 200
extern int g_PhpDecodeOn;         // 1
extern int g_PhpExeOn;            // 1
// The run's PHP execution budget: seconds of sandbox time summed over every execution of the
// deep pass (PhpExecBudget in pmx.conf, kDefaultPhpExecBudgetSec when absent; 0 runs nothing).
inline constexpr UINT kDefaultPhpExecBudgetSec = 600;
extern UINT g_phpExecBudgetSec;
extern std::atomic<UINT64> g_phpExecSpentMs;  // spent so far this run
extern std::atomic<UINT64> g_phpExecSkipped;  // PHP files not run because the budget was spent
extern int g_isRemoveCode;        // 0
extern std::atomic<bool> g_scanrunning;    // false
extern std::atomic<bool> g_hashuploading;  // true
extern int g_autoscanmode;        // 0

// ---- Locks ----

extern CXSemMutex sg_semOutPut;
extern CXSemMutex sg_semSuspHash;
extern CXSemMutex sg_semSuspFile;
extern CXSemCount sg_semCSuspHash;  // three start/finish tokens of the lookup threads
extern CXSemCount sg_semCSuspFile;  // three start/finish tokens of the upload threads

// ---- Shared objects of the run ----

extern CFileMsgQueue sg_fileq;
extern CXString g_strMid;
extern time_t g_runStartTime;  // the run number of every finding row

// ---- Record operations ----

// Caller holds sg_semSuspHash. The record of the content hash, or null.
susp_hash_info* susp_hash_find(const CXString& hash);
// Caller holds sg_semSuspHash. Creates the record (flag 0, count 1, option -1, files = file),
// appends it to g_allSuspHashInfo, maps it, and wakes one lookup thread.
susp_hash_info* susp_hash_add(const CXString& hash, const CXString& md5, const CXString& file,
                              const CXString& suggest, const CXString& rulename, const CXString& ruledesc);

// Caller holds sg_semOutPut. The confirmed record of the hash, or null.
cfmd_hash_info* cfmd_hash_find(const CXString& hash);
// Caller holds sg_semOutPut. Inserts a record with count 1 when absent; otherwise increments
// its count when bCountAgain (rule matches) or leaves it (hash-list matches). Returns the record.
cfmd_hash_info* cfmd_hash_put(const CXString& hash, const cfmd_hash_info& info, bool bCountAgain);

// Caller holds sg_semOutPut. Inserts when absent, otherwise increments count.
deep_check_hash_info* deep_hash_put(const CXString& hash, const deep_check_hash_info& info);
deep_check_hash_info* deep_hash_find(const CXString& hash);

// Caller holds sg_semOutPut. Inserts when absent with the file, otherwise appends the file.
one_short_bd_info* one_short_put(const CXString& hash, const CXString& md5, const CXString& code,
                                 const CXString& file);

// Caller holds sg_semOutPut. Nothing when option <= 0; counts a known hash again (without
// adding the file); otherwise enters a new option record.
void option_file_put(const CXString& file, const CXString& hash, const CXString& suggest,
                     const CXString& rule_name, int option);

// End of the run: frees every record (the deep records are reported first, in key order, unless
// each finding was reported as it was recorded). The containers are left as they are; nothing
// reads them afterwards.
void all_result_clear(bool reportDeepFindings = true);
