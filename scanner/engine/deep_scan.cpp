// Deep-pass workers and the deep match handler. A content is examined once per run: a second
// file with the same content is recorded from the deep registry or skipped through the discard
// set, and two workers that meet the same content at once take turns.
#include "engine/deep_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <optional>
#include <set>

#include "analysis/file_name.h"
#include "analysis/hash_key.h"
#include "analysis/page_sink_check.h"
#include "analysis/phar_archive.h"
#include "analysis/php_open_tags.h"
#include "analysis/php_signature_list.h"
#include "analysis/scanned_file.h"
#include "analysis/script_decoder.h"
#include "analysis/taint_check.h"
#include "engine/cpu_limit.h"
#include "engine/deep_exec.h"
#include "engine/exec_decision.h"
#include "engine/fast_scan.h"
#include "engine/file_state_step.h"
#include "engine/not_scanned.h"
#include "kolt/xescape.h"
#include "engine/registries.h"
#include "engine/scan_filter.h"
#include "engine/rule_match.h"
#include "engine/scan_record.h"
#include "engine/yara_rules.h"
#include "kolt/xlog.h"
#include "kolt/xthread.h"
#include "kolt/xutils.h"

namespace {

// Findings of the request-to-sink check are cleaned by hand, like the rules' backdoor findings.
constexpr int kRequestSinkScan = 1;

// Contents some worker is examining right now; deep-pass state only.
class CContentsInProgress {
public:
    void Claim(const CXString& hash) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_hashes.count(hash) == 0; });
        m_hashes.insert(hash);
    }
    void Release(const CXString& hash) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hashes.erase(hash);
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::set<CXString> m_hashes;
};

CContentsInProgress g_contentsInProgress;

class CContentClaim {
public:
    explicit CContentClaim(const CXString& hash) : m_hash(hash) { g_contentsInProgress.Claim(m_hash); }
    ~CContentClaim() { g_contentsInProgress.Release(m_hash); }
    CContentClaim(const CContentClaim&) = delete;
    CContentClaim& operator=(const CContentClaim&) = delete;

private:
    CXString m_hash;
};

bool InDeepRegistry(const CXString& hash) {
    CXCriticalSection lock(sg_semOutPut);
    return deep_hash_find(hash) != nullptr;
}

// Steps that end the examination of a file before any decoding; true when it is settled.
bool AlreadySettledByFastPass(const CXString& hash, UnresolvedSuspicious unresolved) {
    {
        CXCriticalSection lock(sg_semOutPut);
        if (cfmd_hash_find(hash)) return true;
    }
    CXCriticalSection lock(sg_semSuspHash);
    susp_hash_info* rec = susp_hash_find(hash);
    if (!rec || rec->flag == 3) return false;
    return rec->flag != 0 || unresolved == UnresolvedSuspicious::Settled;
}

// An earlier file with this content gave a deep finding: this one is recorded from it.
bool RecordedFromDeepRegistry(const char* path, const CXString& hash) {
    CXCriticalSection lock(sg_semOutPut);
    deep_check_hash_info* rec = deep_hash_find(hash);
    if (!rec) return false;
    ++rec->count;
    ++g_yaraconfirmed;
    write_scanner_result(path, rec->discover_type, hash.c_str(), rec->yara_type, rec->suggest.c_str(),
                         rec->ruledesc.c_str(), rec->rulename.c_str());
    return true;
}

bool DiscardedOrWhite(const CXString& hash) {
    {
        CXCriticalSection lock(sg_semOutPut);
        if (s_discard_deep_hash.count(hash)) return true;
    }
    return g_sWhiteList.count(CXString(MakeHashKey(hash))) != 0;
}

void CountProgress(const char* path) {
    if (queue_passed.load() < 1.1 * double(g_filenum.load())) ++queue_passed;
    write_scanner_result(path, BDTYPE_NONE, "", 0, "", "");
}

// Scans one rendering in memory with the deep handler.
void ScanRendering(YR_SCANNER* scanner, HANDLE_DEEPMSGPARAM& param, int mode, const char* data, size_t len) {
    param.nDecodeMode = mode;
    param.nMatched = 0;
    param.rendering = std::string_view(data, len);
    file_matched_count = 0;
    yr_scanner_set_callback(scanner, OnScanningDeep, &param);
    yr_scanner_scan_mem(scanner, reinterpret_cast<const uint8_t*>(data), len);  // errors are not reported
}

// The file's bytes (below the scan size limit) for the execution decision; empty when unreadable.
CXString ReadContent(const char* path) {
    CXString content;
    CScannedFile file;
    if (!file.Open(path) || !file.ReadAll(content, kMaxScanFileSize)) content.clear();
    return content;
}

// Wall time of this worker's sandbox runs, counted as its work for the limiter's pause: the
// interpreter's CPU is spent in another process.
thread_local uint64_t t_execUs = 0;

uint64_t NowUs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void RecordDeepFinding(HANDLE_DEEPMSGPARAM* data, int scan, const CXString& suggest, const CXString& description,
                       const CXString& ruleName);

// A request's marker that reached a code or command sink while the file ran is a finding like a
// rule's, cleaned by hand.
bool RecordTracedSink(HANDLE_DEEPMSGPARAM& param, const std::vector<TRACED_SINK>& sinks) {
    const TRACED_SINK* found = FirstTracedFinding(sinks);
    if (!found) return false;
    param.nDecodeMode = DECODE_PHP_EXEC;
    CXString suggest((found->sink + ": " + found->detail).c_str());
    CXString description(TracedSinkDescription(*found).c_str());
    CXCriticalSection lock(sg_semOutPut);
    RecordDeepFinding(&param, kRequestSinkScan, suggest, description, CXString(kTracedRequestRuleName));
    return true;
}

// Runs the file with the code it evaluates shown and requests traced, records a traced finding
// and scans what it printed; returns that output as PHP text (empty when nothing ran).
CXString RunAndScanOutput(YR_SCANNER* scanner, HANDLE_DEEPMSGPARAM& param, const char* path, EXEC_REASON reason) {
    XLOG_PRINT(CXLog::LOG_Debug, "phpexe %s: %s", ExecReasonName(reason), path);
    if (!TakePhpExecTurn()) {  // the run's budget is spent: counted, not run, judged again next time
        if (CFileStateRun* fileState = sg_pFileState.load()) fileState->NoteUnsettled(path);
        return CXString();
    }
    ++g_phpExecuted;
    uint64_t start = NowUs(CLOCK_MONOTONIC);
    CXString output;
    std::vector<TRACED_SINK> sinks;
    bool ran = RunPhpFile(path, output, &sinks);
    uint64_t spentUs = NowUs(CLOCK_MONOTONIC) - start;
    t_execUs += spentUs;
    ChargePhpExec(spentUs / 1000);
    if (!ran) return CXString();
    RecordTracedSink(param, sinks);
    CXString rendering = "<?php\r\n" + output + "\r\n?>";
    XLOG_PRINT(CXLog::LOG_Debug, "phpexe result %s:\r\n%s", path, rendering.c_str());
    ScanRendering(scanner, param, DECODE_PHP_EXEC, rendering.data(), rendering.size());
    return rendering;
}

// Request data followed into a sink is a finding like a rule's, cleaned by hand since the file
// may be a real page with a backdoor.
bool RecordRequestToSink(HANDLE_DEEPMSGPARAM& param, const std::optional<RequestSinkFinding>& found) {
    if (!found) return false;
    param.nDecodeMode = DECODE_PHP;
    CXString suggest(found->statement.c_str());
    CXString description(RequestSinkDescription(*found).c_str());
    CXCriticalSection lock(sg_semOutPut);
    RecordDeepFinding(&param, kRequestSinkScan, suggest, description, CXString(kRequestSinkRuleName));
    return true;
}

// The check of the code as written and of its rendering.
bool CheckRequestToSink(HANDLE_DEEPMSGPARAM& param, const CXString& content, const CXString& code) {
    return RecordRequestToSink(param, FindRequestToSinkInFile(std::string_view(content.data(), content.size()),
                                                              std::string_view(code.data(), code.size())));
}

// The same for the server code of a JSP, ASP or ASP.NET page, as stored or as decoded.
bool CheckPageRequestToSink(HANDLE_DEEPMSGPARAM& param, PageKind kind, std::string_view page, int mode) {
    std::optional<RequestSinkFinding> found = FindPageRequestToSink(kind, page);
    if (!found) return false;
    param.nDecodeMode = mode;
    CXString suggest(found->statement.c_str());
    CXString description(PageRequestSinkDescription(kind, *found).c_str());
    int scan = PageSinkIsDualUse(*found) ? kYaraTypeReview : kRequestSinkScan;
    CXCriticalSection lock(sg_semOutPut);
    RecordDeepFinding(&param, scan, suggest, description, CXString(kPageRequestSinkRuleName));
    return true;
}

// PHP-named files are examined even when their code opens otherwise than with "<?php".
bool ShortTagPhpName(const char* path) {
    const char* dot = strrchr(path, '.');
    if (!dot) return false;
    static const char* const kNames[] = {".php", ".php3", ".php4", ".php5", ".php7", ".phtml", ".inc"};
    for (const char* name : kNames)
        if (strcasecmp(dot, name) == 0) return true;
    return false;
}

// The compressed entries of a PHP archive, each read like a file of its own: the fast pass saw
// only their compressed bytes.
bool ExaminePharEntries(YR_SCANNER* scanner, HANDLE_DEEPMSGPARAM& param, const CXString& hash, const CXString& content) {
    std::string_view data(content.data(), content.size());
    if (!HasCompressedPharEntry(data)) return false;
    for (const PharEntry& entry : ReadPharEntries(data)) {
        ScanRendering(scanner, param, DECODE_PHP, entry.content.data(), entry.content.size());
        if (InDeepRegistry(hash)) return true;
        if (RecordRequestToSink(param, FindRequestToSink(entry.content))) return true;
    }
    return false;
}

// The rendering's rules, the request-to-sink check, a PHP archive's entries and, when running it
// can show more, the sandbox.
bool ExamineRenderedPhp(YR_SCANNER* scanner, HANDLE_DEEPMSGPARAM& param, const char* path, const CXString& hash,
                        const CXString& content, const CXString& code) {
    ScanRendering(scanner, param, DECODE_PHP, code.data(), code.size());
    if (InDeepRegistry(hash)) return true;
    if (CheckRequestToSink(param, content, code)) return true;
    if (ExaminePharEntries(scanner, param, hash, content)) return true;
    if (!g_PhpExeOn) return false;
    // Only files whose running can show more than their rendering are executed.
    EXEC_REASON reason = DecidePhpExecution(content, code);
    if (reason == EXEC_REASON::None) return false;
    if (!PhpSandboxAvailable()) {
        NoteNotScanned(path, NotScannedReason::SandboxUnavailable);
        return false;
    }
    CXString shown = RunAndScanOutput(scanner, param, path, reason);
    if (InDeepRegistry(hash)) return true;
    // The evaluated code may pass request data on in shapes only the token check follows.
    return !shown.empty() && RecordRequestToSink(param, FindRequestToSinkInShownCode(std::string_view(shown.data(), shown.size())));
}

bool ExaminePhp(YR_SCANNER* scanner, HANDLE_DEEPMSGPARAM& param, const char* path, const CXString& hash) {
    CXString code;
    if (!fileoperator.ExtractCode(path, code)) return false;
    return ExamineRenderedPhp(scanner, param, path, hash, ReadContent(path), code);
}

// Code opened with "<?" alone or with PHP 5's script tag: read like any PHP file once its
// openings are spelled out; the sandbox runs the file itself (short tags are on there).
bool ExamineShortTagPhp(YR_SCANNER* scanner, HANDLE_DEEPMSGPARAM& param, const char* path, const CXString& hash) {
    CXString content = ReadContent(path);
    std::optional<std::string> spelled = SpellPhpOpenTagsLong(std::string_view(content.data(), content.size()));
    CXString code;
    if (!spelled || !fileoperator.ExtractCodeFromText(*spelled, code)) return CheckRequestToSink(param, content, CXString());
    return ExamineRenderedPhp(scanner, param, path, hash, CXString(*spelled), code);
}

bool ExamineScriptEncoded(YR_SCANNER* scanner, HANDLE_DEEPMSGPARAM& param, const char* path, const CXString& hash) {
    scrdec_opr holder;
    int len = 0;
    char* decoded = holder.get_scrdec_buf(path, len);
    if (!decoded || len <= 0) return false;
    ScanRendering(scanner, param, DECODE_SCRIPT_ENC, decoded, size_t(len));
    if (InDeepRegistry(hash)) return true;
    return CheckPageRequestToSink(param, PageKind::ClassicAsp, std::string_view(decoded, size_t(len)), DECODE_SCRIPT_ENC);
}

CXString ExamineFile(YR_SCANNER* scanner, HANDLE_DEEPMSGPARAM& param, const char* path, bool unfiltered,
                     UnresolvedSuspicious unresolved) {
    file_matched_count = 0;
    CXString hash;
    PageKind page = PageKindOfName(path);
    // Most files of a scan hold no code to examine; their hash is only needed by a caller that
    // asks for it (the monitor, which passes them already filtered).
    bool plainExamined = ShortTagPhpName(path) || page != PageKind::None;
    int kind = fileoperator.GetFileHash(path, hash, true, plainExamined || !unfiltered);
    if (kind == FILEHASH_NONE) return CXString();
    if (kind == FILEHASH_PLAIN && !plainExamined && unfiltered) {
        CountPassedOver(path);
        return hash;
    }
    if (unfiltered && !PassesDeepFilter(path, hash)) return hash;
    if (CXUtils::GetTickCount() % 1000 == 0) write_scanner_result(path, BDTYPE_NONE, "", 0, "", "");
    if (kind == FILEHASH_PLAIN && !plainExamined) return hash;
    if (AlreadySettledByFastPass(hash, unresolved)) return hash;

    CContentClaim claim(hash);
    if (RecordedFromDeepRegistry(path, hash) || DiscardedOrWhite(hash)) return hash;
    CountProgress(path);
    param.pszFileName = path;
    bool found = false;
    if (kind == FILEHASH_PHP) found = ExaminePhp(scanner, param, path, hash);
    if (kind == FILEHASH_PLAIN && page == PageKind::None) found = ExamineShortTagPhp(scanner, param, path, hash);
    if (kind == FILEHASH_PLAIN && page != PageKind::None) {
        CXString content = ReadContent(path);
        found = CheckPageRequestToSink(param, page, std::string_view(content.data(), content.size()), DECODE_PHP);
    }
    if (kind == FILEHASH_ENC_ASP) found = ExamineScriptEncoded(scanner, param, path, hash) || found;
    if (!found) {
        CXCriticalSection lock(sg_semOutPut);
        s_discard_deep_hash.insert(hash);
    }
    return hash;
}

CXString DeepRuleName(const char* identifier, int mode) {
    if (mode == DECODE_NONE) return CXString(identifier);
    CXString name;
    name.Format("%s%s%d", identifier, "__php_decode", mode);
    return name;
}

// Records a deep finding of the file being examined and remembers it for later copies.
void RecordDeepFinding(HANDLE_DEEPMSGPARAM* data, int scan, const CXString& suggest, const CXString& description,
                       const CXString& ruleName) {
    const char* path = data->pszFileName;
    ++g_yaraconfirmed;
    CXString hash;
    fileoperator.GetFileHash(path, hash, false);
    if (hash.empty()) return;
    int type = DeepFindingType(data->nDecodeMode);
    if (data->nDecodeMode >= DECODE_PHP && data->nDecodeMode <= DECODE_SCRIPT_ENC)
        write_scanner_result(path, type, hash.c_str(), scan, suggest.c_str(), description.c_str(), ruleName.c_str());
    deep_check_hash_info rec;
    rec.md5 = MakeHashKey(hash);
    rec.suggest = suggest;
    rec.filename = path;
    rec.rulename = ruleName;
    rec.ruledesc = description;
    rec.discover_type = type;
    rec.yara_type = scan;
    deep_hash_put(hash, rec);
}

void RecordDeepMatch(YR_RULE* rule, const RULE_MATCH_INFO& info, int scan, HANDLE_DEEPMSGPARAM* data) {
    RecordDeepFinding(data, scan, info.suggest, info.description, DeepRuleName(rule->identifier, data->nDecodeMode));
}

}  // namespace

int DeepFindingType(int nDecodeMode) {
    switch (nDecodeMode) {
    case DECODE_PHP: return BDTYPE_DEEP_PHP;
    case DECODE_PHP_EXEC: return BDTYPE_DEEP_EXEC;
    case DECODE_SCRIPT_ENC: return BDTYPE_DEEP_SCRDEC;
    default: return BDTYPE_DECODE;
    }
}

int handle_message_deep(YR_SCAN_CONTEXT* context, int message, YR_RULE* rule, HANDLE_DEEPMSGPARAM* data) {
    if (message == CALLBACK_MSG_RULE_MATCHING && MatchedOnlyPatternList(context, rule, data->rendering))
        return CALLBACK_CONTINUE;
    if (message == CALLBACK_MSG_RULE_MATCHING) {
        {
            CXCriticalSection lock(sg_semOutPut);
            TraceRuleMatch(context, rule);
            RULE_MATCH_INFO info = ReadRuleMatch(context, rule);
            int scan = info.scan;
            if (scan == 5 && data->nDecodeMode != DECODE_NONE) scan = 4;
            if (scan > 0) RecordDeepMatch(rule, info, scan, data);
        }
        ++data->nMatched;
        ++file_matched_count;
    }
    return data->nMatched >= kRuleMatchLimit ? CALLBACK_ABORT : CALLBACK_CONTINUE;
}

int OnScanningDeep(YR_SCAN_CONTEXT* context, int message, void* message_data, void* user_data) {
    if (message != CALLBACK_MSG_RULE_MATCHING && message != CALLBACK_MSG_RULE_NOT_MATCHING) return CALLBACK_ERROR;
    try {
        return handle_message_deep(context, message, static_cast<YR_RULE*>(message_data),
                                   static_cast<HANDLE_DEEPMSGPARAM*>(user_data));
    } catch (const CppSQLite3Exception& e) {
        CXLog::PrintOnly(CXLog::LOG_Error, "%s", e.errorMessage());
    } catch (const std::exception& e) {
        CXLog::PrintOnly(CXLog::LOG_Error, "%s", e.what());
    }
    return CALLBACK_ABORT;
}

CDeepExaminer::CDeepExaminer(const SCAN_PARAM& scan, UnresolvedSuspicious unresolved)
    : m_data{scan.pCfg->nScanMode, DECODE_NONE, nullptr, nullptr, 0}, m_unresolved(unresolved) {
    YR_SCANNER* raw = nullptr;
    if (yr_scanner_create(scan.pParam->pRules, &raw) != ERROR_SUCCESS) return;
    m_scanner.reset(raw);
    yr_scanner_set_flags(raw, SCAN_FLAGS_NO_TRYCATCH);  // renderings are in memory of our own
    yr_scanner_set_timeout(raw, 0);
}

CXString CDeepExaminer::Examine(const std::string& path, bool unfiltered, UnresolvedSuspicious unresolved) {
    uint64_t cpuStart = NowUs(CLOCK_THREAD_CPUTIME_ID);
    t_execUs = 0;
    CXString hash;
    // A failure on one file (the database, memory) is reported and the pass goes on.
    try {
        hash = ExamineFile(m_scanner.get(), m_data, path.c_str(), unfiltered, unresolved);
    } catch (const CppSQLite3Exception& e) {
        CXLog::PrintOnly(CXLog::LOG_Error, "deep scan of %s: %s", EscapeControls(path).c_str(), e.errorMessage());
        if (CFileStateRun* fileState = sg_pFileState.load()) fileState->NoteUnsettled(path);
    } catch (const std::exception& e) {
        CXLog::PrintOnly(CXLog::LOG_Error, "deep scan of %s: %s", EscapeControls(path).c_str(), e.what());
        if (CFileStateRun* fileState = sg_pFileState.load()) fileState->NoteUnsettled(path);
    }
    HoldBackAfterWork(NowUs(CLOCK_THREAD_CPUTIME_ID) - cpuStart + t_execUs);
    return hash;
}

void ForgetDiscardedContents() {
    CXCriticalSection lock(sg_semOutPut);
    s_discard_deep_hash.clear();
}

size_t DiscardedContentCount() {
    CXCriticalSection lock(sg_semOutPut);
    return s_discard_deep_hash.size();
}

void* deepScanProc(void* param) {
    CDeepExaminer examiner(*static_cast<SCAN_PARAM*>(param), UnresolvedSuspicious::Settled);
    if (!examiner.Ready()) return nullptr;
    // The server's work goes first at every moment; the limiter's pauses come on top.
    if (!RunAtIdlePriority()) XLOG_PRINT(CXLog::LOG_Debug, "deep worker keeps its priority (errno %d)", errno);
    FILEQUEUE_MSG msg;
    while (sg_fileq.Pop(&msg)) {
        std::string path = TakeMsgPath(msg);
        if (msg.nCmd != FILEQUEUE_CMD_SCAN && msg.nCmd != FILEQUEUE_CMD_DEEP_FILTER_SCAN) continue;
        ++g_deepFilesRead;
        examiner.Examine(path, msg.nCmd == FILEQUEUE_CMD_DEEP_FILTER_SCAN);
    }
    return nullptr;
}
