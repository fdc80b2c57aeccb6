// Fast-scan workers and the handling of the first matching rule of a file.
#include "engine/fast_scan.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "analysis/file_name.h"
#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "analysis/php_signature_list.h"
#include "analysis/scanned_file.h"
#include "cloud/async_upload_ex.h"
#include "cloud/cloud_settings.h"
#include "engine/file_state_step.h"
#include "engine/inert_data.h"
#include "engine/not_scanned.h"
#include "engine/large_files.h"
#include "engine/registries.h"
#include "engine/rule_match.h"
#include "engine/scan_filter.h"
#include "engine/scan_record.h"
#include "engine/yara_rules.h"
#include "kolt/xlog.h"
#include "kolt/xthread.h"
#include "kolt/xutils.h"
#include "remedy/code_cut.h"

namespace {
bool Traced() { return CXLog::m_snDefaultDbgLevel >= CXLog::LOG_Debug; }

// The timing traces of the worker loop ("__AFTERSCAN(sec.usec)" and the like).
void TraceTime(const char* what) {
    if (!Traced()) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    CXLog::PrintOnly(CXLog::LOG_Debug, "%s(%lu.%06u)", what, (unsigned long)tv.tv_sec, (unsigned)tv.tv_usec);
}

// The pop traces also say how many messages were waiting.
void TracePop(const char* format) {
    if (!Traced()) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    CXLog::PrintOnly(CXLog::LOG_Debug, format, (unsigned long)tv.tv_sec, (unsigned)tv.tv_usec,
                     (unsigned long)sg_fileq.GetPendingCount());
}

// The content hash of a whole open file, read in blocks; empty when a read fails.
constexpr size_t kHashBlock = 256 * 1024;

CXString WholeFileHash(int fd) {
    MD5 digest;
    std::unique_ptr<char[]> block(new char[kHashBlock]);
    off_t at = 0;
    for (;;) {
        ssize_t got = pread(fd, block.get(), kHashBlock, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return CXString();
        if (got == 0) break;
        digest.update(block.get(), static_cast<size_t>(got));
        at += got;
    }
    return digest.finalize().hexdigest();
}

CXString ContentHash(const HANDLE_MESSAGE_PARAM* data) {
    if (data->pWholeHash && *data->pWholeHash) return CXString(data->pWholeHash);
    if (data->nWholeFd >= 0) return WholeFileHash(data->nWholeFd);
    if (data->pContent && data->nContentLen > 0) return CXString(md5(data->pContent, data->nContentLen));
    CXString hash;
    fileoperator.GetFileHash(data->pFileName, hash, false);
    return hash;
}

// This worker's read buffer, allocated on its first file and reused for every later one.
char* ThreadScanBuffer() {
    thread_local std::unique_ptr<char[]> buf;
    if (!buf) buf.reset(new char[kMaxScanFileSize]);
    return buf.get();
}

// Reads a queued file through a checked descriptor (never a link, FIFO or device) into this
// worker's buffer; the number of bytes read, -1 when it is no longer a readable regular file.
long ReadQueuedFile(const char* path, char* buf) {
    CScannedFile file;
    if (!file.Open(path)) return -1;
    if (file.Size() >= static_cast<off_t>(kMaxScanFileSize)) return kFileTooLarge;
    return file.Read(buf, kMaxScanFileSize);
}

// What is cut from a file the fragment was injected into: the statement, or the whole block.
CXString RecordedFragment(const HANDLE_MESSAGE_PARAM* data, const RULE_MATCH_INFO& info) {
    if (!data->pContent || data->nContentLen == 0) return info.maliciouscode;
    std::string_view content(data->pContent, data->nContentLen);
    return CXString(InjectedFragment(content, std::string_view(info.maliciouscode)));
}

// The one-shot decision for "scan" 4 and 5; returns the YARA type of the finding and fills
// hash when an injected fragment needed it.
int DecideOneShot(const char* path, const RULE_MATCH_INFO& info, HANDLE_MESSAGE_PARAM* data, CXString& hash) {
    int yaraType = info.scan;
    if (info.scan == 5) {
        if (fileoperator.isMaliciousCodeWhole(path, info.maliciouscode)) {
            ++g_numOneshortDBWhole;
            yaraType = 6;
        } else {
            ++g_numOneshortBDInject;
            hash = ContentHash(data);
            if (!hash.empty()) one_short_put(hash, CXString(MakeHashKey(hash)), RecordedFragment(data, info), path);
            // Offline no sighting count can confirm the fragment, so it is recorded as the candidate
            // the end of the scan would make it; the monitor's finding is then the scan's.
            yaraType = IsCloudOffline() ? 4 : 5;
        }
    }
    if (data->pAsyncObj && data->nScanMode == SCANMODE_AUTO)
        data->pAsyncObj->UploadOneShortBd(path, hash.c_str(), yaraType, info.suggest.c_str());
    return yaraType;
}

void HandleConfirmed(const char* path, YR_RULE* rule, const RULE_MATCH_INFO& info, int yaraType,
                     HANDLE_MESSAGE_PARAM* data, CXString& hash) {
    ++g_yaraconfirmed;
    if (hash.empty()) hash = ContentHash(data);
    if (hash.empty()) return;  // changed or vanished since it was queued
    write_scanner_result(path, BDTYPE_RULE, hash.c_str(), yaraType, info.suggest.c_str(), info.description.c_str(),
                         rule->identifier);
    if (data->pAsyncObj) data->pAsyncObj->UploadConfirmedFile(path, hash.c_str());
    cfmd_hash_info rec;
    rec.md5 = MakeHashKey(hash);
    rec.suggest = info.suggest;
    rec.filename = path;
    rec.rulename = rule->identifier;
    rec.ruledesc = info.description;
    rec.discover_type = BDTYPE_RULE;
    rec.yara_type = yaraType;
    cfmd_hash_put(hash, rec, true);
}

void RecordResolvedSuspicious(const char* path, const CXString& hash, susp_hash_info* rec, const RULE_MATCH_INFO& info) {
    const char* desc = info.description.c_str();
    switch (rec->flag) {
        case 1:
            ++g_md5confirmed;
            write_scanner_result(path, BDTYPE_CLOUDHASH, hash.c_str(), 0, rec->suggest.c_str(), desc, rec->rulename.c_str());
            if (Traced()) CXLog::PrintOnly(CXLog::LOG_Debug, "confirmed hash cloudmd5 suspfile:%s\tsuggest:%s", path, rec->suggest.c_str());
            break;
        case 4:
            ++g_yaraconfirmed;
            write_scanner_result(path, BDTYPE_DECODE, hash.c_str(), rec->yaratype, rec->suggest.c_str(), desc, rec->rulename.c_str());
            if (Traced()) CXLog::PrintOnly(CXLog::LOG_Debug, "confirmed hash phpdecode suspfile:%s\tsuggest:%s", path, rec->suggest.c_str());
            break;
        case 2:
            ++g_cloudconfirmed;
            write_scanner_result(path, BDTYPE_CLOUDFILE, hash.c_str(), 0, rec->suggest.c_str(), desc, rec->rulename.c_str());
            if (Traced()) CXLog::PrintOnly(CXLog::LOG_Debug, "confirmed hash cloud suspfile:%s\tsuggest:%s", path, rec->suggest.c_str());
            break;
        case 0:
        case 3:  // kept so that a file to review is listed under every path of its content
            rec->files.AddTail(path);
            break;
        default:
            break;
    }
    ++rec->count;
}

void HandleSuspicious(const char* path, YR_RULE* rule, const RULE_MATCH_INFO& info, const HANDLE_MESSAGE_PARAM* data,
                      CXString& hash) {
    if (hash.empty()) hash = ContentHash(data);
    if (hash.empty()) return;
    CXCriticalSection lock(sg_semSuspHash);
    if (susp_hash_info* rec = susp_hash_find(hash)) {
        RecordResolvedSuspicious(path, hash, rec, info);
        return;
    }
    susp_hash_add(hash, CXString(MakeHashKey(hash)), path, info.suggest, rule->identifier, info.description);
}

// A black-listed file was recorded by the filter; the rule only supplies the texts.
void DescribeBlackListed(const char* path, const CXString& hash, YR_RULE* rule, const RULE_MATCH_INFO& info, int yaraType) {
    cfmd_hash_info* rec = cfmd_hash_find(hash);
    if (!rec) {
        Log("did not get info of md5 cfmd file ", path);
        return;
    }
    if (!rec->suggest.empty()) return;
    rec->yara_type = yaraType;
    rec->suggest = info.suggest;
    rec->rulename = rule->identifier;
    rec->ruledesc = info.description;
}

void HandleReportedRule(YR_SCAN_CONTEXT* context, YR_RULE* rule, HANDLE_MESSAGE_PARAM* data) {
    const char* path = data->pFileName;
    CXCriticalSection lock(sg_semOutPut);
    TraceRuleMatch(context, rule);
    RULE_MATCH_INFO info = ReadRuleMatch(context, rule);
    CXString hash;
    int yaraType = info.scan;
    if (info.scan == 4 || info.scan == 5)
        yaraType = DecideOneShot(path, info, data, hash);
    else if (info.scan == 6)
        ++g_numOneshortDBWhole;
    CXString blackListedHash;
    if (!g_mapMd5fileHash.Lookup(path, blackListedHash)) {
        if (info.scan > 0)
            HandleConfirmed(path, rule, info, yaraType, data, hash);
        else if (info.scan == 0 && info.option <= 0)
            HandleSuspicious(path, rule, info, data, hash);
    } else {
        hash = blackListedHash;
        DescribeBlackListed(path, hash, rule, info, yaraType);
    }
    if (info.option > 0) {
        if (hash.empty()) hash = ContentHash(data);
        option_file_put(CXString(path), hash, info.suggest, CXString(rule->identifier), info.option);
    }
    if (Traced()) CXLog::PrintOnly(CXLog::LOG_Debug, "%s", path);
}

void ReportScanError(const char* path, int result) {
    CXCriticalSection lock(sg_semOutPut);
    Log("Error scanning ", path);
    CXLog::PrintOnly(CXLog::LOG_None, "RUN ERROR @%s#%d", "scanProc", 2645);
    print_scanner_error(result);
}

// Progress refresh: every file of a small tree, else about every hundredth file or once a
// second.
void MaybeRefreshProgress(const char* path) {
    UINT total = g_filenum.load();
    bool refresh = total < 100 || (queue_passed.load() % int(total / 100)) == 0 || CXUtils::GetTickCount() % 1000 == 0;
    if (refresh) write_scanner_result(path, BDTYPE_NONE, "", 0, "", "");
}
}  // namespace

int handle_message(YR_SCAN_CONTEXT* context, int message, YR_RULE* rule, HANDLE_MESSAGE_PARAM* data) {
    TraceTime("__BEFMSG");
    if (message == CALLBACK_MSG_RULE_MATCHING && data->pContent &&
        MatchedOnlyPatternList(context, rule, std::string_view(data->pContent, data->nContentLen)))
        return CALLBACK_CONTINUE;
    if (message == CALLBACK_MSG_RULE_MATCHING) {
        HandleReportedRule(context, rule, data);
        ++data->nMatched;
        ++file_matched_count;
    }
    TraceTime("__AFTERMSG");
    return data->nMatched >= kRuleMatchLimit ? CALLBACK_ABORT : CALLBACK_CONTINUE;
}

int OnHandleYaraResult(YR_SCAN_CONTEXT* context, int message, void* message_data, void* user_data) {
    if (message != CALLBACK_MSG_RULE_MATCHING && message != CALLBACK_MSG_RULE_NOT_MATCHING) return CALLBACK_ERROR;
    try {
        return handle_message(context, message, static_cast<YR_RULE*>(message_data),
                              static_cast<HANDLE_MESSAGE_PARAM*>(user_data));
    } catch (const CppSQLite3Exception& e) {
        CXLog::PrintOnly(CXLog::LOG_Error, "%s", e.errorMessage());
    } catch (const std::exception& e) {
        CXLog::PrintOnly(CXLog::LOG_Error, "%s", e.what());
    }
    return CALLBACK_ABORT;  // a finding that cannot be stored ends this file's scan, not the run
}

CFastScanner::CFastScanner(const SCAN_PARAM& scan)
    : m_data{scan.pCfg->nScanMode, nullptr, scan.pAsyncObj, 0}, m_buffer(ThreadScanBuffer()) {
    YR_SCANNER* raw = nullptr;
    if (yr_scanner_create(scan.pParam->pRules, &raw) != ERROR_SUCCESS) return;
    m_scanner.reset(raw);
    yr_scanner_set_callback(raw, OnHandleYaraResult, &m_data);
    // Fast matching off: every occurrence gives its text. The engine's guard against faults while
    // reading a mapped file is not needed for bytes in this worker's own buffer, and setting it up
    // costs signal-mask system calls on every file.
    yr_scanner_set_flags(raw, SCAN_FLAGS_NO_TRYCATCH);
    yr_scanner_set_timeout(raw, 0);
}

void CFastScanner::Scan(const std::string& path, UINT cmd) {
    m_data.pFileName = path.c_str();
    m_data.nMatched = 0;
    file_matched_count = 0;
    ++m_fileCount;
    if (Traced())
        CXLog::PrintOnly(CXLog::LOG_Debug, "[%d]Scan <%d>:\t %s", int(CXThread::GetCurrentThreadId()), int(m_fileCount), path.c_str());
    TraceTime("__BERFORSCAN");
    long len = -1;
    if (cmd == FILEQUEUE_CMD_FILTER_SCAN) {
        len = FilterAndRead(path.c_str(), m_buffer, kMaxScanFileSize);
    } else {
        len = ReadQueuedFile(path.c_str(), m_buffer);
        // Swapped or locked since the filter.
        if (len < 0 && errno != ENOENT) NoteNotScanned(path, NotScannedReason::Unreadable);
    }
    if (len == kFileTooLarge)
        ScanInWindows(path, cmd == FILEQUEUE_CMD_FILTER_SCAN);
    else if (len >= 0 && !IsInertData(path, m_buffer, static_cast<size_t>(len)))
        ScanBytes(path, static_cast<size_t>(len));
    TraceTime("__AFTERSCAN");
    MaybeRefreshProgress(path.c_str());
    TraceTime("__AFTERRT");
}

void CFastScanner::ScanInWindows(const std::string& path, bool toFilter) {
    CScannedFile file;
    if (!file.Open(path.c_str())) {
        if (errno != ENOENT) NoteNotScanned(path, NotScannedReason::Unreadable);
        return;
    }
    ++g_filesRead;
    off_t size = file.Size();
    CXString hash;
    if (size <= kWholeScanLimit) {
        hash = WholeFileHash(file.Fd());
        if (hash.empty()) {
            NoteNotScanned(path, NotScannedReason::Unreadable);
            return;
        }
        if (CFileStateRun* fileState = sg_pFileState.load()) fileState->NoteRead(path, file.Fd(), std::string(hash.c_str()));
        if (toFilter && !FilterLargeFile(path.c_str(), hash)) return;
    } else {
        if (CFileStateRun* fileState = sg_pFileState.load()) fileState->NoteRead(path, file.Fd(), std::string());
    }
    m_data.pWholeHash = hash.empty() ? nullptr : hash.c_str();
    m_data.nWholeFd = file.Fd();
    bool code = false;  // a window the rules read: a file of data alone (media, archives) is not cut
    for (off_t at : WindowOffsets(size)) {
        long got = file.Read(m_buffer, kScanWindow, at);
        if (got <= 0) break;
        if (IsInertData(path, m_buffer, static_cast<size_t>(got))) continue;
        code = true;
        ScanBytes(path, static_cast<size_t>(got));  // past the limit, a finding's hash is read from the open file
        if (m_data.nMatched >= kRuleMatchLimit) break;
    }
    if (size > kWholeScanLimit && code) NoteCutBySize(path, size);
    m_data.pWholeHash = nullptr;
    m_data.nWholeFd = -1;
}

void CFastScanner::ScanBytes(const std::string& path, size_t len) {
    m_data.pContent = m_buffer;
    m_data.nContentLen = len;
    int result = yr_scanner_scan_mem(m_scanner.get(), reinterpret_cast<const uint8_t*>(m_buffer), len);
    if (result != ERROR_SUCCESS) {
        ReportScanError(path.c_str(), result);
        if (CFileStateRun* fileState = sg_pFileState.load()) fileState->NoteUnsettled(path);
    }
    m_data.pContent = nullptr;
    m_data.nContentLen = 0;
}

void* scanProc(void* param) {
    CFastScanner scanner(*static_cast<SCAN_PARAM*>(param));
    if (!scanner.Ready()) return nullptr;
    FILEQUEUE_MSG msg;
    while (true) {
        TracePop("__BEFORPOP(%lu.%06u), count=%lu");
        if (!sg_fileq.Pop(&msg)) break;
        TracePop("__AFTERPOP(%lu.%06u), nCount=%lu");
        std::string path = TakeMsgPath(msg);
        if (msg.nCmd != FILEQUEUE_CMD_SCAN && msg.nCmd != FILEQUEUE_CMD_FILTER_SCAN) continue;
        scanner.Scan(path, msg.nCmd);
    }
    // The rule engine keeps no per-thread state since its 4.0 release; destroying the scanner
    // releases everything this worker used.
    return nullptr;
}
