// The manual handling orders: by file path, by record number, by content hash, and the
// handling of all files of one hash. Every deletion or rewrite waits for a verified
// quarantine copy; without one the file is left as it is.
#include "remedy/manual_handle.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "analysis/file_name.h"
#include "cloud/scan_reports.h"
#include "kolt/xlog.h"
#include "kolt/xutils.h"
#include "remedy/quarantine.h"
#include "store/log_sqlite.h"

namespace {

constexpr int kReportRemoveFailed = 16;
constexpr int kReportOneShotHandled = 17;
constexpr int kReportDeleted = 18;
constexpr int kYaraWholeOneShot = 6;
constexpr int kYaraInjectedOneShot = 5;

// The handling steps of one file, named as the orders use them.
class FileHandling {
public:
    FileHandling(const CXString& path, const CXString& hash) : m_path(path), m_hash(hash) {}

    bool Quarantine() { return QuarantineCopy(GetQuarantineDir(), m_path, &m_attrs); }
    // The journal keeps the owner, mode and times the file had when it was copied.
    void Record(const CXString& code = CXString()) {
        logdb.SaveQuarantineFile(m_path.c_str(), m_hash.c_str(), code.c_str(), MANUAL_DELETE_ALL, &m_attrs);
    }
    void Report(int code) { UploadBackDoorInfo(m_path, m_hash, code); }
    bool Delete() {
        fileoperator.CheckAttrForDelete(m_path.c_str());
        return CFileName::DeleteFile(m_path.c_str()) == 1;
    }
    // The stored code of an injected fragment; empty when none is known.
    CXString StoredCode() {
        CXString code;
        logdb.GetOneShortCodeByHash(m_hash, code);
        return code;
    }
    void LogDeleteFailure(const char* what) {
        CXString msg;
        msg.Format("err %d in %s file %s", errno, what, m_path.c_str());
        Log(msg);
    }

private:
    CXString m_path;
    CXString m_hash;
    QuarantinedAttrs m_attrs;
};

void NoteProgress(TDelBackDoorInfo* pInfo, const CXString& path) {
    if (!pInfo) return;
    memset(pInfo->filename, 0, sizeof pInfo->filename);
    strncpy(pInfo->filename, path.c_str(), sizeof pInfo->filename - 1);
    pInfo->del_backdoor_count += 1;
}

void DeleteWithCopy(FileHandling& file) {
    if (!file.Quarantine()) return;
    file.Record();
    file.Delete();
    file.Report(kReportDeleted);
}

// The order for one file path: the first matching case decides.
void HandleByPath(const CXString& path, int mode) {
    CXString hash;
    int id = 0, yaratype = 0;
    if (!logdb.GetBDInfoByFile(path, hash, id, yaratype)) return;
    // A file whose findings were all handled already has nothing more to do: repeating an order
    // must not journal, report or cut again.
    if (!logdb.HasUnhandledFinding(path)) return;
    FileHandling file(path, hash);
    if (mode == MANUAL_DELETE_ALL || yaratype == kYaraWholeOneShot) {
        DeleteWithCopy(file);
    } else if (yaratype == kYaraInjectedOneShot) {
        CXString code = file.StoredCode();
        if (code.empty() || !file.Quarantine()) return;
        bool removed = fileoperator.RemoveCode(path.c_str(), code);
        file.Record(code);
        file.Report(removed ? kReportOneShotHandled : kReportRemoveFailed);
    } else if (mode == MANUAL_DELETE) {
        DeleteWithCopy(file);
    }
}

// "all", or record numbers joined by '|'.
void HandleByList(const CXString& target, int mode, TDelBackDoorInfo* pInfo) {
    if (pInfo) memset(pInfo, 0, sizeof *pInfo);
    Log(target + "to be deleted");
    if (target.CompareNoCase("all") == 0) {
        CXStringList hashes;
        int count = 0;
        logdb.GetBDFilehashs(hashes, count);
        if (pInfo) pInfo->all_backdoor_count = count;
        for (const CXString& hash : hashes) ManualRemoveBDbyHash(hash, nullptr, mode);
    } else {
        CXStringList pieces;
        int n = CXUtils::split(target.c_str(), "|", &pieces);
        if (pInfo) pInfo->all_backdoor_count = n;
        for (const CXString& piece : pieces) ManualRemoveBDByID(atoi(piece.c_str()), nullptr, mode);
    }
    if (pInfo) pInfo->finished = 1;
}

}  // namespace

TDelBackDoorInfo* get_delfiles_mapping() { return nullptr; }

void close_delfiles_filemapping() {}

void ManualHandleBD(const CXString& target, int mode, int bSelf) {
    try {
        if (!EnsureQuarantineDir(GetQuarantineDir())) {
            Log("create dir Quarantine failed!");
            return;
        }
        if (target.Find('/') >= 0) {
            HandleByPath(target, mode);
            return;
        }
        TDelBackDoorInfo* pInfo = get_delfiles_mapping();
        if (!pInfo && !bSelf) {
            Log("did not open share memory , do not delte files!");
            return;
        }
        HandleByList(target, mode, pInfo);
        close_delfiles_filemapping();
    } catch (const CppSQLite3Exception& e) {
        // A command-line order ends here with the reason instead of an abort.
        XLOG_PRINT(CXLog::LOG_Error, "manual handling stopped: %s", e.errorMessage());
    }
}

void ManualRemoveBDByID(int id, TDelBackDoorInfo* pInfo, int mode) {
    CXString path, hash;
    int yaratype = 0;
    if (!logdb.GetBDInfoByID(id, path, hash, yaratype)) return;
    if (!logdb.HasUnhandledFinding(path)) {
        NoteProgress(pInfo, path);
        return;
    }
    FileHandling file(path, hash);
    if (mode == MANUAL_DELETE_ALL) {
        if (file.Quarantine()) {
            file.Record();
            file.Report(kReportDeleted);
            file.Delete();
        }
    } else if (yaratype == kYaraWholeOneShot) {
        if (file.Quarantine()) {
            file.Record();
            file.Report(kReportOneShotHandled);
            if (!file.Delete()) file.LogDeleteFailure("ONESHORT_BD_MANUALDEL");
        }
    } else if (yaratype == kYaraInjectedOneShot) {
        CXString code = file.StoredCode();
        if (!code.empty() && file.Quarantine()) {
            bool removed = fileoperator.RemoveCode(path.c_str(), code);
            file.Report(removed ? kReportOneShotHandled : kReportRemoveFailed);
            file.Record(code);
        }
    } else if (mode == MANUAL_DELETE) {
        if (file.Quarantine()) {
            file.Record();
            file.Report(kReportDeleted);
            if (!file.Delete()) file.LogDeleteFailure("MANUAL_DEL_FILE");
        }
    }
    NoteProgress(pInfo, path);
}

void ManualRemoveBDbyHash(const CXString& hash, TDelBackDoorInfo* pInfo, int mode) {
    CXString file;
    int id = 0, yaratype = 0;
    if (!logdb.GetBDInfoByHash(hash, file, id, yaratype)) return;
    CXStringList files;
    logdb.GetFilesByHash(files, hash);
    if (mode == MANUAL_DELETE_ALL) {
        if (!files.IsEmpty()) ManualRemoveBDFiles(files, pInfo, hash, 0, CXString());
    } else {
        ManualRemoveBDFiles(files, pInfo, hash, 1, CXString());
    }
}

void ManualRemoveBDFiles(CXStringList& files, TDelBackDoorInfo* pInfo, const CXString& hash, int type,
                         const CXString& code) {
    if (pInfo && pInfo->all_backdoor_count == 0) pInfo->all_backdoor_count = static_cast<int>(files.GetCount());
    if (files.IsEmpty()) return;
    for (const CXString& path : files) {
        FileHandling file(path, hash);
        // One copy serves every file with this content; each file is checked against it, so a
        // file that changed since the scan gets a copy of its own before it goes.
        if (!file.Quarantine()) continue;
        file.Record(code);
        file.Report(type == 1 ? kReportOneShotHandled : kReportDeleted);
        file.Delete();
        NoteProgress(pInfo, path);
    }
}
