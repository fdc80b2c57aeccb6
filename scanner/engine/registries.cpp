// The one definition of every scan-wide registry, counter, threshold, switch and lock.
#include "engine/registries.h"

CXArrary<susp_hash_info*> g_allSuspHashInfo;
CXMapStringToPtr g_mapAllSuspHashInfo;
CXArrary<susp_hash_info*> g_toUploadSuspHashInfo;
CXMapStringToPtr g_mapAllOptionHashInfo;
CXMapStringToPtr g_mapAllcfmdHashInfo;
CXMapStringToPtr g_mapAllDeepHashInfo;
CXMapStringToPtr g_mapAllOneShortBD;
CXMapStringToString g_mapMd5fileHash;
std::set<CXString> s_discard_deep_hash;
std::set<CXString> g_sWhiteList;
std::set<CXString> g_vulSet;
std::vector<_backdoor_info> vLastBD;
std::set<CXString> g_sLastSuspFile;

// Plain DWORDs, not atomics, unlike the counters below.
DWORD g_dwSuspHashCurIndex = 0;
DWORD g_dwSuspFileCurIndex = 0;

std::atomic<UINT> g_filenum{1000000};
std::atomic<int> queue_passed{0};
// thread_local: every thread gets its own counter starting at zero, while the std::atomic counters
// around it are shared by all workers.
thread_local int file_matched_count = 0;
std::atomic<int> g_backdoorcount{0};
std::atomic<int> g_yaraconfirmed{0};
std::atomic<int> g_phpExecuted{0};
std::atomic<int> g_md5confirmed{0};
std::atomic<int> g_cloudconfirmed{0};
std::atomic<int> g_numOneshortBDInject{0};
std::atomic<int> g_numOneshortDBWhole{0};
std::atomic<int> g_numAutoDeledOneshortBD{0};
std::atomic<int> g_numAutoRemoveFailed{0};
std::atomic<int> g_uploadfailcount{0};
std::atomic<int> g_responsefailedcount{0};
CXString g_responsefailedtasks;

int g_nOneshortTreshold = 100;
int g_nHugeNormalTreshold = 500;
int g_nSuspCntTreshold = 200;
int g_PhpDecodeOn = 1;
int g_PhpExeOn = 1;
// The budget starts at kDefaultPhpExecBudgetSec. The spent milliseconds and the skipped count are
// atomic, so concurrent workers can add to them without a lock.
UINT g_phpExecBudgetSec = kDefaultPhpExecBudgetSec;
std::atomic<UINT64> g_phpExecSpentMs{0};
std::atomic<UINT64> g_phpExecSkipped{0};
int g_isRemoveCode = 0;
// Atomic so one thread can flip it while others read it; g_hashuploading starts true,
// g_scanrunning false.
std::atomic<bool> g_scanrunning{false};
std::atomic<bool> g_hashuploading{true};
int g_autoscanmode = 0;

CXSemMutex sg_semOutPut;
CXSemMutex sg_semSuspHash;
CXSemMutex sg_semSuspFile;
// Both counting semaphores start with three units.
CXSemCount sg_semCSuspHash(3);
CXSemCount sg_semCSuspFile(3);

CFileMsgQueue sg_fileq;
CXString g_strMid;
time_t g_runStartTime = 0;
