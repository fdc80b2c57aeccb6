// The pre-scan filter and the directory enumeration of each pass.
#include "engine/scan_filter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "analysis/file_name.h"
#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "analysis/scanned_file.h"
#include "engine/file_state_step.h"
#include "engine/not_scanned.h"
#include "engine/scan_record.h"
#include "engine/served_paths.h"
#include "engine/tree_walk.h"
#include "kolt/xescape.h"
#include "kolt/xlog.h"

namespace {
bool Traced() { return CXLog::m_snDefaultDbgLevel >= CXLog::LOG_Debug; }

// Re-reports a finding of the previous run for an unchanged file. TRUE when it did.
bool CarriedOverFinding(const char* path, const struct stat& st, bool bRecord) {
    if (vLastBD.empty() || st.st_ctime > g_tLastScanned || st.st_mtime > g_tLastScanned) return false;
    for (const _backdoor_info& bd : vLastBD) {
        if (bd.bdtype != BDTYPE_CLOUDFILE || strcmp(bd.file, path) != 0) continue;
        CXString hash;
        fileoperator.GetFileHash(path, hash, false);
        if (!hash.empty() && g_sWhiteList.count(CXString(MakeHashKey(hash)))) continue;
        if (bRecord) write_scanner_result(path, bd.bdtype, bd.hash, bd.yaratype, bd.suggest, nullptr);
        return true;
    }
    return false;
}

// Records a file whose content is already suspicious according to the record's resolution.
void RecordFromSuspicious(const char* path, const CXString& hash, susp_hash_info* rec) {
    switch (rec->flag) {
        case 1:
            ++g_md5confirmed;
            write_scanner_result(path, BDTYPE_CLOUDHASH, hash.c_str(), 0, rec->suggest.c_str(), rec->ruledesc.c_str(),
                                 rec->rulename.c_str());
            if (Traced()) CXLog::PrintOnly(CXLog::LOG_Debug, "suspfile:%s has cloudmd5 confirmed hash ", path);
            break;
        case 2:
            ++g_cloudconfirmed;
            write_scanner_result(path, BDTYPE_CLOUDFILE, hash.c_str(), 0, rec->suggest.c_str(), rec->ruledesc.c_str(),
                                 rec->rulename.c_str());
            if (Traced()) CXLog::PrintOnly(CXLog::LOG_Debug, "suspfile:%s has cloud confirmed hash ", path);
            break;
        case 4:
            ++g_yaraconfirmed;
            write_scanner_result(path, BDTYPE_DECODE, hash.c_str(), rec->yaratype, rec->suggest.c_str(),
                                 rec->ruledesc.c_str(), rec->rulename.c_str());
            if (Traced()) CXLog::PrintOnly(CXLog::LOG_Debug, "suspfile:%s has phpdecode confirmed hash ", path);
            break;
        case 0:
            rec->files.AddTail(path);
            break;
        default:
            break;
    }
    ++rec->count;
}

// TRUE when the content is already in the suspicious registry (the file is then not queued).
bool KnownSuspicious(const char* path, const CXString& hash, bool bRecord) {
    CXCriticalSection lock(sg_semSuspHash);
    susp_hash_info* rec = susp_hash_find(hash);
    if (!rec) return false;
    if (bRecord) RecordFromSuspicious(path, hash, rec);
    return true;
}

void RecordBlackListed(const char* path, const CXString& hash, const CXString& key, bool bRecord) {
    if (bRecord) {
        write_scanner_result(path, BDTYPE_HASHLIST, hash.c_str(), -1, nullptr, nullptr);
        ++g_md5confirmed;
    }
    CXCriticalSection lock(sg_semOutPut);
    cfmd_hash_info info;
    info.filename = path;
    info.md5 = key;
    info.discover_type = BDTYPE_HASHLIST;
    info.yara_type = -1;
    info.count = 1;
    cfmd_hash_put(hash, info, false);
    g_mapMd5fileHash.SetAt(path, hash);
}

void QueueFile(const char* path) {
    FILEQUEUE_MSG msg = MakeFileScanMsg(path);
    sg_fileq.Push(msg);
}

// The time stamps the carried-over findings compare; untouched (zero) when there are none.
bool StatForCarryOver(int dirFd, const char* name, struct stat& st) {
    memset(&st, 0, sizeof(st));
    if (vLastBD.empty()) return true;
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// A file that could not be hashed: counted when it exists but cannot be read as a regular
// file (empty and too large files are not failures; a vanished one is not counted).
void NoteIfUnreadable(int dirFd, const char* name, const char* path, SCAN_PASS pass) {
    if (pass != SCAN_PASS_FAST) return;
    CScannedFile file;
    if (!file.Open(name, dirFd) && errno != ENOENT) NoteNotScanned(path, NotScannedReason::Unreadable);
}

void TraceOffered(const char* path) {
    if (Traced()) CXLog::PrintOnly(CXLog::LOG_Debug, "try add file %s", EscapeControls(path).c_str());
}

// The decision once the content hash is known: Check_Ok and Check_Vul are to be scanned.
CHECK_CODE FilterByHash(const char* path, const CXString& hash, bool bRecord) {
    if (known_cfmed_file_hash(path, hash, bRecord)) return Check_Already;
    if (KnownSuspicious(path, hash, bRecord)) return Check_Already;
    CXString key(MakeHashKey(hash));
    if (g_sWhiteList.count(key)) {
        if (Traced()) Log("white file:", path);
        // A white-listed content keeps no cached verdict: once it leaves the list (a false alarm
        // undone), the next run must judge it again rather than take it for clean.
        if (CFileStateRun* fileState = sg_pFileState.load(); fileState && bRecord) fileState->NoteUnsettled(path);
        return Check_White;
    }
    if (g_vulSet.count(key)) {
        RecordBlackListed(path, hash, key, bRecord);
        return Check_Vul;  // still scanned, so a rule can describe it
    }
    return Check_Ok;
}

bool ToBeScanned(CHECK_CODE code) { return code == Check_Ok || code == Check_Vul; }

CHECK_CODE FilterRegularFile(int dirFd, const char* name, const char* path, SCAN_PASS pass) {
    struct stat st;
    if (!StatForCarryOver(dirFd, name, st)) return Check_NoModifyed;
    bool bRecord = pass == SCAN_PASS_FAST;
    TraceOffered(path);
    ++queue_passed;
    if (CarriedOverFinding(path, st, bRecord)) return Check_LastBd;
    CXString hash;
    fileoperator.GetFileHash(dirFd, name, hash, false);
    if (hash.empty()) {
        NoteIfUnreadable(dirFd, name, path, pass);
        return Check_NoModifyed;
    }
    CHECK_CODE code = FilterByHash(path, hash, bRecord);
    if (ToBeScanned(code)) QueueFile(path);
    return code;
}

// Both passes leave the filter to their workers, so each file is opened and read once a pass.
void QueueUnfiltered(const char* path, SCAN_PASS pass) {
    UINT cmd = pass == SCAN_PASS_FAST ? FILEQUEUE_CMD_FILTER_SCAN : FILEQUEUE_CMD_DEEP_FILTER_SCAN;
    sg_fileq.Push(MakeFileScanMsg(path, cmd));
}

// The cache's step comes first: a file it settles is never queued, in either pass.
void OnWalkedFile(int dirFd, const char* name, const std::string& path, SCAN_PASS pass) {
    if (CFileStateRun* fileState = sg_pFileState.load()) {
        if (pass == SCAN_PASS_FAST && fileState->SettledFromCache(dirFd, name, path)) return;
        if (pass == SCAN_PASS_DEEP && !fileState->NeedsDeepPass(path)) return;
    }
    QueueUnfiltered(path.c_str(), pass);
}
}  // namespace

BOOL known_cfmed_file_hash(const char* filename, const CXString& hash, bool bRecord) {
    CXCriticalSection lock(sg_semOutPut);
    cfmd_hash_info* rec = cfmd_hash_find(hash);
    if (!rec) return FALSE;
    if (!bRecord) return TRUE;
    ++rec->count;
    if (rec->discover_type & 2)
        ++g_md5confirmed;
    else if (rec->discover_type & 1)
        ++g_yaraconfirmed;
    else
        return TRUE;
    // A content judged earlier in the run: the finding says why, as the first one did.
    write_scanner_result(filename, rec->discover_type, hash.c_str(), rec->yara_type, rec->suggest.c_str(),
                         rec->ruledesc.c_str(), rec->rulename.c_str());
    return TRUE;
}

CHECK_CODE FilterFile(const char* fullPath, SCAN_PASS pass) {
    return FilterRegularFile(AT_FDCWD, fullPath, fullPath, pass);
}

long FilterAndRead(const char* path, char* buf, size_t cap) {
    TraceOffered(path);
    ++queue_passed;
    CScannedFile file;
    if (!file.Open(path)) {
        if (errno != ENOENT) NoteNotScanned(path, NotScannedReason::Unreadable);
        return -1;
    }
    struct stat st;
    memset(&st, 0, sizeof(st));
    if (!vLastBD.empty() && fstat(file.Fd(), &st) == 0 && CarriedOverFinding(path, st, true)) return -1;
    // Empty files are no failures; files of the buffer's size or more are read in windows.
    CFileStateRun* fileState = sg_pFileState.load();
    off_t size = file.Size();
    if (size <= 0) {
        if (fileState) fileState->NoteRead(path, file.Fd(), std::string(md5("", 0).c_str()));
        return -1;
    }
    if (size >= static_cast<off_t>(cap)) return kFileTooLarge;
    long got = file.Read(buf, static_cast<size_t>(size));
    // A file that shrank since its size was taken is filtered and scanned over what it holds.
    if (got <= 0) return -1;
    ++g_filesRead;
    CXString hash(md5(buf, static_cast<size_t>(got)));
    if (fileState) fileState->NoteRead(path, file.Fd(), std::string(hash.c_str()));
    try {
        if (!ToBeScanned(FilterByHash(path, hash, true))) return -1;
    } catch (const CppSQLite3Exception& e) {
        CXLog::PrintOnly(CXLog::LOG_Error, "%s: %s", EscapeControls(path).c_str(), e.errorMessage());
        return -1;
    }
    return got;
}

bool FilterLargeFile(const char* path, const CXString& hash) {
    try {
        return ToBeScanned(FilterByHash(path, hash, true));
    } catch (const CppSQLite3Exception& e) {
        CXLog::PrintOnly(CXLog::LOG_Error, "%s: %s", EscapeControls(path).c_str(), e.errorMessage());
        return false;
    }
}

void CountPassedOver(const char* path) {
    TraceOffered(path);
    ++queue_passed;
}

bool PassesDeepFilter(const char* path, const CXString& hash) {
    TraceOffered(path);
    ++queue_passed;
    struct stat st;
    if (!vLastBD.empty() && lstat(path, &st) == 0 && CarriedOverFinding(path, st, false)) return false;
    return ToBeScanned(FilterByHash(path, hash, false));
}

BOOL ScanDirNewCallBack(void* param, const char* fullPath, const char* name) {
    FilterFile(fullPath, SCAN_PASS_FAST);
    return TRUE;
}

TreeWalkCounts ScanDirNew(const std::list<std::string>& roots, SCAN_PASS pass) {
    CFileStateRun* fileState = sg_pFileState.load();
    // Nothing read in the fast pass: the deep pass has nothing to look at either.
    if (pass == SCAN_PASS_DEEP && fileState && !fileState->AnyRead()) return TreeWalkCounts{};
    // The counting walk listed what is left to look at: nothing is walked again.
    if (fileState && fileState->ListKept()) {
        for (const std::string& path : fileState->VisitList()) OnWalkedFile(AT_FDCWD, path.c_str(), path, pass);
        if (pass == SCAN_PASS_FAST) fileState->EndFastWalk();
        return TreeWalkCounts{};
    }
    // The fast pass says what the walk left out and where followed links are served.
    TreeWalkObserver observer;
    if (pass == SCAN_PASS_FAST) {
        observer.onSkipped = [](const std::string& path, NotScannedReason reason) { NoteNotScanned(path, reason); };
        observer.onLinkFollowed = RecordServedPath;
    }
    TreeWalkCounts counts = CTreeWalk().Walk(
        roots,
        [pass](int dirFd, const char* name, const std::string& path) { OnWalkedFile(dirFd, name, path, pass); },
        observer);
    if (pass == SCAN_PASS_FAST && fileState) fileState->EndFastWalk();
    return counts;
}
